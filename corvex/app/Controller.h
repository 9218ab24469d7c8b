#pragma once

#include <memory>

#include "corvex/core/BaseKernel.h"
#include "corvex/mining/IMiningController.h"

namespace corvex {

class AppConfig;
class MiningCore;
class Network;
class ProcessInfo;

// The kernel of the running miner: the base kernel (configuration, log
// sinks, API core) plus the Network, the MiningCore and an API request
// listener of its own, which the HTTP API server reaches. It fixes their
// order of life: init makes the memory pool and the Network; start the API
// server, the MiningCore and the pool connections; stop releases the
// Network, then every backend and worker thread. Loop thread.
class Controller : public BaseKernel, public IMiningController
{
public:
    explicit Controller(const ProcessInfo &process);
    ~Controller() override;

    int init() override;
    void start() override;
    void stop() override;

    void execCommand(char key);

    AppConfig *appConfig() const override;
    Network *network() const;
    MiningCore *core() const override;
    // The controller's own API request listener (answers nothing yet).
    IApiRequestListener *apiListener() const;

    RuntimeConfig *config() const override;
    const PoolList &poolsOf(const RuntimeConfig *config) const override;
    IMiningCore *miningCore() const override;
    void addListener(IConfigListener *listener) override;
    void addApiListener(IApiRequestListener *listener) override;
    bool isHwAES() const override;
    void tickApi() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace corvex
