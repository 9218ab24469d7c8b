#pragma once

#include <cstdint>
#include <memory>

#include "corvex/http/IHttpDataListener.h"
#include "corvex/runtime/IConfigListener.h"

namespace corvex {

class BaseKernel;
class HttpListenerProxy;
class HttpsServer;
class TcpListener;

// The HTTP API's server: listens on the configured host and port (TLS and
// plain HTTP on the same port), restarts when the "http" settings change,
// and lets a complete request reach the API core only through its
// pipeline: the browser's icon (404) and preflight requests (200 with the
// cross-origin headers) are answered here, methods other than DELETE, GET,
// HEAD, POST and PUT get 405, the access token is checked (401 or 403; in
// constant time), restricted mode refuses every method but GET (403), and
// changing requests need a JSON body (415). Registers as a configuration
// listener of the kernel. A change of the "http" settings replaces the
// listening socket but lets open connections finish, so the request that
// made the change gets its answer. Connections are bounded in number and
// age (HttpsServer). Event-loop thread only; the owner stops it before
// destroying it.
class HttpApiServer : public IConfigListener, public IHttpDataListener
{
public:
    explicit HttpApiServer(BaseKernel *kernel);
    ~HttpApiServer() override;

    HttpApiServer(const HttpApiServer &)            = delete;
    HttpApiServer &operator=(const HttpApiServer &) = delete;

    // Does nothing (and succeeds) when the API is disabled; otherwise binds
    // and prints the "HTTP API" start line. False when binding failed: the
    // server then holds no listener and the API core tries again later.
    bool start();
    // Closes the listener and every API connection.
    void stop();
    // Once a second, now in steady-clock milliseconds: closes connections
    // past their time.
    void tick(uint64_t now);

    bool isListening() const    { return m_listener != nullptr; }
    uint16_t port() const       { return m_port; }

    void onHttpData(const HttpMessage &data) override;
    void onConfigChanged(RuntimeConfig *config, RuntimeConfig *previousConfig) override;

    // "Bearer " and the token, compared without an early exit.
    static bool isAuthorized(const std::string &header, const char *token, size_t tokenSize);

private:
    BaseKernel *m_kernel;
    std::shared_ptr<HttpListenerProxy> m_httpListener;
    std::unique_ptr<HttpsServer> m_https;
    std::unique_ptr<TcpListener> m_listener;
    uint16_t m_port = 0;
};

} // namespace corvex
