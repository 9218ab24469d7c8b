/*
 * Builds the miner's kernel on top of BaseKernel, whose factory makes an AppConfig and its option
 * transform. init sets up the memory pool, registers the node and self-select client factories and
 * creates the Network. start creates the MiningCore and connects, and stop drops the Network
 * before stopping the core. The parts sit in a private struct, and their pointers are empty before
 * init or start and after stop, so the accessors and execCommand can return or meet null.
 * Destruction releases the core, the network and the listener, and then the memory pool.
 */
#include "corvex/app/Controller.h"

#include "corvex/backend/CpuConfig.h"
#include "corvex/backend/MemoryBlock.h"
#include "corvex/core/ApiCore.h"
#include "corvex/core/AppConfig.h"
#include "corvex/core/AppOptionTransform.h"
#include "corvex/mining/MiningCore.h"
#include "corvex/network/Network.h"
#include "corvex/node/NodeRpcClient.h"
#include "corvex/node/SelfSelectPoolClient.h"
#include "corvex/runtime/IApiRequestListener.h"

namespace corvex {

namespace {

// Answers no request. It is registered only so that the API core has this controller's listener to
// call.
class EmptyApiListener : public IApiRequestListener
{
public:
    void onRequest(ApiCall &) override {}
};

// appConfig relies on this factory: the base kernel's configuration is always an AppConfig, which
// makes its downcast valid.
ConfigFactory appFactory()
{
    ConfigFactory factory;
    factory.createConfig    = [] { return new AppConfig(); };
    factory.createTransform = [] { return std::unique_ptr<OptionTransform>(new AppOptionTransform()); };
    return factory;
}

} // namespace


struct Controller::Private
{
    std::shared_ptr<MiningCore> core;
    std::shared_ptr<Network> network;
    std::shared_ptr<EmptyApiListener> api;
};


Controller::Controller(const ProcessInfo &process) :
    BaseKernel(process, appFactory()),
    d(new Private())
{}


Controller::~Controller()
{
    // The workers' blocks go before the pool they were cut from.
    d->core.reset();
    // The network and the listener are released after the core, and the memory pool is destroyed
    // last, once nothing can still hold blocks from it.
    d->network.reset();
    d->api.reset();
    MemoryBlock::destroy();
}


int Controller::init()
{
    // The base kernel loads the configuration first, and everything below reads it.
    BaseKernel::init();

    const CpuConfig &cpu = appConfig()->cpu();
    // The huge page size is multiplied by 1024, so it is taken in units of 1024 bytes; 2048 gives
    // 2097152 bytes. 0 means huge pages are off.
    MemoryBlock::init(cpu.memPoolSize(), cpu.isHugePages() ? cpu.hugePageSize() * 1024 : 0);

    // The daemon and self-select pools need their clients before the Network
    // makes its strategy.
    NodeRpcClient::registerFactory();
    SelfSelectPoolClient::registerFactory();
    // The Network is made here, but it connects only in start, so a dry run never opens a
    // connection.
    d->network = std::make_shared<Network>(this);

    d->api = std::make_shared<EmptyApiListener>();
    addApiListener(d->api.get());
    return 0;
}


void Controller::start()
{
    BaseKernel::start();

    // The core is made only at start, so before start core and miningCore return null.
    d->core = std::make_shared<MiningCore>(this);
    d->network->connect();
}


void Controller::stop()
{
    BaseKernel::stop();

    // The network goes first. The core may be null when start never ran, as when a dry run closes.
    d->network.reset();
    if (d->core) {
        d->core->stop();
    }
    d->core.reset();
}


// Either part may be null before start or after stop; each one present gets the same key.
void Controller::execCommand(char key)
{
    if (d->core) {
        d->core->execCommand(key);
    }
    if (d->network) {
        d->network->execCommand(key);
    }
}


AppConfig *Controller::appConfig() const
{
    return static_cast<AppConfig *>(BaseKernel::config());
}


Network *Controller::network() const
{
    return d->network.get();
}


MiningCore *Controller::core() const
{
    return d->core.get();
}


IApiRequestListener *Controller::apiListener() const
{
    return d->api.get();
}


RuntimeConfig *Controller::config() const
{
    return BaseKernel::config();
}


// Returns the pools of the configuration passed in, not of this controller's own configuration.
const PoolList &Controller::poolsOf(const RuntimeConfig *config) const
{
    return config->pools();
}


IMiningCore *Controller::miningCore() const
{
    return d->core.get();
}


void Controller::addListener(IConfigListener *listener)
{
    BaseKernel::addListener(listener);
}


void Controller::addApiListener(IApiRequestListener *listener)
{
    // Without an API core, the listener is not added anywhere and nothing is reported.
    if (ApiCore *core = api()) {
        core->addListener(listener);
    }
}


bool Controller::isHwAES() const
{
    return appConfig()->cpu().isHwAES();
}


void Controller::tickApi()
{
    if (ApiCore *core = api()) {
        core->tick();
    }
}

} // namespace corvex
