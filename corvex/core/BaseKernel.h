#pragma once

#include <functional>
#include <memory>

#include <rapidjson/document.h>

#include "corvex/runtime/IApiRequestListener.h"
#include "corvex/runtime/IFileChangeListener.h"

namespace corvex {

class ApiCore;
class IConfigListener;
class OptionTransform;
class ProcessInfo;
class RuntimeConfig;

// What the kernel creates of the application: its configuration object and
// its command-line transform. The mining core supplies its own.
struct ConfigFactory
{
    std::function<RuntimeConfig *()> createConfig;
    std::function<std::unique_ptr<OptionTransform>()> createTransform;
};

// The root of the miner's running state. Loads the configuration at
// construction and owns it, the API core and the configuration file's
// watcher; sets up the log sinks; answers the configuration routes of the
// API (secrets leave only masked, and an update may not move the paths the
// program loads or writes); replaces the configuration when the file changes or the API sends a
// new one (a configuration that fails to read never replaces the current
// one) and announces each replacement to its listeners in order. The
// application's controller derives from it. Event-loop thread only.
class BaseKernel : public IFileChangeListener, public IApiRequestListener
{
public:
    BaseKernel(const ProcessInfo &process, ConfigFactory factory);
    ~BaseKernel() override;

    BaseKernel(const BaseKernel &)            = delete;
    BaseKernel &operator=(const BaseKernel &) = delete;

    // A new configuration from the command line and the configuration files
    // (searched as the configuration chain does), or null when none is usable.
    // problems, when given, receives the number of lines that named a value,
    // option or file that is not used as written.
    static RuntimeConfig *load(const ProcessInfo &process, const ConfigFactory &factory, size_t *problems = nullptr);

    void onFileChanged(const String &fileName) override;
    virtual bool isReady() const;
    virtual int init();
    virtual void start();
    virtual void stop();
    void onRequest(ApiCall &call) override;

    ApiCore *api() const;
    RuntimeConfig *config() const;
    // The problems the start-up load named (see load).
    size_t configProblems() const;
    bool isBackground() const;
    void addListener(IConfigListener *listener);

    // Replaces the configuration with one read from a non-empty object;
    // returns whether it was accepted.
    bool reload(const rapidjson::Value &json);

private:
    void replace(RuntimeConfig *config);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace corvex
