#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "corvex/runtime/IConfigListener.h"
#include "corvex/runtime/String.h"

namespace corvex {

class ApiCall;
class BaseKernel;
class HttpApiServer;
class HttpMessage;
class IApiRequestListener;

// The API's identity and the subsystems that answer its calls. The id is the
// configured "api" "id" (at most 31 characters) or, without one, derived from
// the HTTP port and the first external IPv4 interface's hardware address; the
// worker id is the configured one with placeholders expanded, else the host
// name. start() puts the HTTP API server in front of it; a server that
// could not bind is started again every 10 seconds, counted in ticks of the
// network's timer (the only clock here). Event-loop thread.
class ApiCore : public IConfigListener
{
public:
    static constexpr size_t kMaxIdSize = 31;

    // Registers itself as configuration listener of the kernel.
    explicit ApiCore(BaseKernel *kernel);
    ~ApiCore() override;

    const char *id() const                  { return m_id; }
    const String &workerId() const          { return m_workerId; }
    uint64_t startTime() const              { return m_startTime; }
    const std::vector<IApiRequestListener *> &listeners() const { return m_listeners; }

    void addListener(IApiRequestListener *listener) { m_listeners.push_back(listener); }

    // Sets the worker id, creates the HTTP API server (once) and starts it.
    void start();
    void stop();
    // Once a second, from the network's timer: the server closes
    // connections past their time, and a server that is not listening
    // while the API is enabled is started again every tenth tick.
    void tick();
    HttpApiServer *httpServer() const       { return m_httpServer.get(); }

    // A request the HTTP API server let through, with its restricted setting.
    void request(const HttpMessage &message);

    // Offers the call to each listener in order until one finishes it; a
    // summary call is answered with the identity, the resources and the
    // features first. A call nobody accepted ends with 404, an accepted one
    // with 200.
    void exec(ApiCall &call);

    // The derived id for a port and a 6-byte hardware address: the first 8
    // bytes of the Keccak state over port (little-endian), address, "miner".
    static String deriveId(uint16_t port, const uint8_t mac[6]);

    // Recomputes the id when "id" changed and the worker id when "worker-id" did.
    void onConfigChanged(RuntimeConfig *config, RuntimeConfig *previousConfig) override;

private:
    void genId(const String &configured);
    void genWorkerId(const String &configured);

    BaseKernel *m_kernel;
    char m_id[kMaxIdSize + 1]{};
    uint64_t m_startTime;
    std::vector<IApiRequestListener *> m_listeners;
    String m_workerId;
    std::unique_ptr<HttpApiServer> m_httpServer;
    uint8_t m_ticks = 0;
};

} // namespace corvex
