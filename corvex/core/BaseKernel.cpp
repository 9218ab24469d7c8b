/*
 * Loads the configuration once, at construction, from the command line and the configuration
 * files, and keeps it, the API core and the file watcher in Private, whose destructor deletes all
 * three. init creates the API core and, once a configuration exists, sets up the platform and the
 * log sinks; start then starts the API, saves the configuration when asked and starts watching its
 * file. A configuration read from a changed file or from an API body replaces the current one only
 * if it reads. replace gives every listener the new and previous objects, in the order they were
 * added, and only then deletes the previous one.
 */
#include "corvex/core/BaseKernel.h"

#include <cstring>
#include <vector>

#include "corvex/core/ApiConfigGuard.h"
#include "corvex/core/ApiCore.h"
#include "corvex/core/ConfigCheck.h"
#include "corvex/core/RuntimeConfig.h"
#include "corvex/network/NetworkBufferPool.h"
#include "corvex/runtime/ApiCall.h"
#include "corvex/runtime/ConfigChain.h"
#include "corvex/runtime/ConsoleSink.h"
#include "corvex/runtime/FileSink.h"
#include "corvex/runtime/FileWatcher.h"
#include "corvex/runtime/IConfigListener.h"
#include "corvex/runtime/JsonValueReader.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OptionTransform.h"
#include "corvex/runtime/OsPlatform.h"
#include "corvex/runtime/ProcessInfo.h"
#include "corvex/runtime/SyslogSink.h"

namespace corvex {

struct BaseKernel::Private
{
    explicit Private(ConfigFactory f) : factory(std::move(f)) {}

    ~Private()
    {
        delete api;
        delete config;
        delete watcher;
        // The buffer pool is torn down only after the API core, the configuration and the watcher
        // have been deleted.
        NetworkBufferPool::destroy();
    }

    ConfigFactory factory;
    ApiCore *api            = nullptr;
    RuntimeConfig *config   = nullptr;
    std::vector<IConfigListener *> listeners;
    FileWatcher *watcher    = nullptr;
    size_t problems         = 0;
};


namespace {

// Only these two exact strings count as config routes; onRequest leaves every other URL untouched.
bool isConfigRoute(const String &url)
{
    return url == "/1/config" || url == "/2/config";
}

} // namespace


BaseKernel::BaseKernel(const ProcessInfo &process, ConfigFactory factory)
{
    // The logger comes first because load reports the configuration's problems through it.
    Logger::init();

    d = std::make_unique<Private>(std::move(factory));
    // config stays null when no usable configuration was found; isReady reports this and init
    // returns early.
    d->config = load(process, d->factory, &d->problems);
}


BaseKernel::~BaseKernel() = default;


RuntimeConfig *BaseKernel::load(const ProcessInfo &process, const ConfigFactory &factory, size_t *problems)
{
    ConfigChain chain;
    // A factory without a transform gets the runtime's plain option mapping.
    std::unique_ptr<OptionTransform> transform = factory.createTransform ? factory.createTransform()
                                                                         : std::make_unique<OptionTransform>();
    OptionTransform::load(chain, process, *transform);

    // Each attempt reads into a fresh object, so nothing of a failed
    // attempt leaks into the next one.
    std::unique_ptr<RuntimeConfig> config;
    const bool ready = ConfigChain::searchDefaults(chain, [&](const ConfigChain &c) {
        config.reset(factory.createConfig());
        return config->read(c, c.fileName().data());
    });
    // The report runs whether or not a configuration was ready, so the causes are printed even on
    // failure. The transform's problems and the named lines are added, so 1 and 2 give 3.
    const size_t named = ConfigCheck::report(chain, ready);
    if (problems) {
        *problems = transform->problems() + named;
    }

    // Ownership passes to the caller; on failure the last object read is destroyed with the
    // unique_ptr.
    return ready ? config.release() : nullptr;
}


void BaseKernel::onFileChanged(const String &fileName)
{
    Logger::print(LogLevel::WARNING, "%s \x1b[0;33m\"%s\" was changed, reloading configuration\x1b[0m",
                  LogTag::config(), fileName.data());

    ConfigChain chain;
    // Only the changed file is read here, without the command-line options that load combined with
    // the files.
    chain.addFile(fileName.data());

    std::unique_ptr<RuntimeConfig> config(d->factory.createConfig());
    const bool usable = config->read(chain, chain.fileName().data());
    ConfigCheck::report(chain, usable);
    // A file that fails to read leaves the current configuration in place.
    if (!usable) {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31mreloading failed\x1b[0m", LogTag::config());
        return;
    }

    replace(config.release());
}


bool BaseKernel::isReady() const
{
    return d->config != nullptr;
}


int BaseKernel::init()
{
    // The API core exists even without a configuration, so start and stop can test d->api.
    d->api = new ApiCore(this);
    d->api->addListener(this);

    if (!d->config) {
        return 0;   // not ready: the application reports it and exits
    }

    OsPlatform::init(d->config->userAgent().data());

    // In the background, no console sink is added.
    if (d->config->isBackground()) {
        Logger::background = true;
    }
    else {
        Logger::add(new ConsoleSink());
    }

    if (!d->config->logFile().isEmpty()) {
        Logger::add(new FileSink(d->config->logFile().data()));
    }

    if (d->config->isSyslog()) {
        Logger::add(new SyslogSink());
    }

    return 0;
}


void BaseKernel::start()
{
    if (!d->api || !d->config) {
        return;
    }

    d->api->start();

    if (d->config->shouldSave()) {
        d->config->save();
    }

    if (d->config->isWatch()) {
        // The watcher exists only while start has run with watching on; stop deletes it.
        d->watcher = new FileWatcher(d->config->fileName(), this);
    }
}


void BaseKernel::stop()
{
    if (d->api) {
        d->api->stop();
    }

    // The pointer is cleared so that reload's watcher test and ~Private see no deleted watcher.
    delete d->watcher;
    d->watcher = nullptr;
}


// GET returns the configuration with its secrets masked, or 403 for a restricted call. PUT and
// POST return 400 when a protected path would change or the body does not read, and 204 otherwise.
// Other methods on these routes get no answer here.
void BaseKernel::onRequest(ApiCall &call)
{
    if (!isConfigRoute(call.url())) {
        return;
    }

    if (call.method() == ApiCall::METHOD_GET) {
        if (call.isRestricted()) {
            call.done(403);
            return;
        }

        call.accept();
        // Without a configuration, the accepted GET replies with nothing filled in.
        if (d->config) {
            d->config->toJSON(call.reply());
            ApiConfigGuard::mask(call.reply());
        }
    }
    else if (call.method() == ApiCall::METHOD_PUT || call.method() == ApiCall::METHOD_POST) {
        call.accept();

        rapidjson::Document current(rapidjson::kObjectType);
        if (d->config) {
            d->config->toJSON(current);
        }

        // Paths the program loads or writes stay as the file or the
        // command line set them; masked secrets keep their values.
        const rapidjson::Value &body = call.json();
        if (const char *path = ApiConfigGuard::changedPath(body, current)) {
            Logger::print(LogLevel::WARNING, "%s \x1b[0;33mAPI update refused: \"%s\" cannot be changed over the API\x1b[0m",
                          LogTag::config(), path);
            call.done(400);
            return;
        }

        rapidjson::Document update;
        update.CopyFrom(body, update.GetAllocator());
        // Masked secrets in the body take back their current values before reading, so a masked
        // placeholder is never stored.
        ApiConfigGuard::unmask(update, current, update.GetAllocator());
        call.done(reload(update) ? 204 : 400);
    }
}


ApiCore *BaseKernel::api() const
{
    return d->api;
}


RuntimeConfig *BaseKernel::config() const
{
    return d->config;
}


size_t BaseKernel::configProblems() const
{
    return d->problems;
}


bool BaseKernel::isBackground() const
{
    return d->config && d->config->isBackground();
}


void BaseKernel::addListener(IConfigListener *listener)
{
    d->listeners.push_back(listener);
}


bool BaseKernel::reload(const rapidjson::Value &json)
{
    // A non-object or `{}` is refused before any configuration object is created.
    if (!json.IsObject() || json.ObjectEmpty()) {
        return false;
    }

    JsonValueReader reader(json);
    std::unique_ptr<RuntimeConfig> config(d->factory.createConfig());
    // The current file name goes to the new configuration, so save writes to the same file; it is
    // null when there is no configuration.
    if (!config->read(reader, d->config ? d->config->fileName().data() : nullptr)) {
        return false;
    }

    // A save that fails still lets the new configuration replace the current one below.
    const bool saved = config->save();
    if (config->isWatch() && d->watcher && saved) {
        // The watcher sees the written file and reloads it.
        return true;
    }

    replace(config.release());
    return true;
}


void BaseKernel::replace(RuntimeConfig *config)
{
    // Listeners get both objects while the previous one is still alive; they must not keep it
    // after this returns.
    RuntimeConfig *previous = d->config;
    d->config = config;

    for (IConfigListener *listener : d->listeners) {
        listener->onConfigChanged(config, previous);
    }

    delete previous;
}

} // namespace corvex
