#include "CorvexConfig.h"

#include <cstdlib>

#include <rapidjson/document.h>

#include "FuzzCheck.h"
#include "corvex/core/AppConfig.h"
#include "corvex/core/AppOptionTransform.h"
#include "corvex/core/BaseKernel.h"
#include "corvex/network/DnsSettings.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/JsonFile.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/ProcessInfo.h"

namespace fuzz {

namespace {

// Formats every line and keeps none.
class QuietSink : public corvex::ILogSink
{
public:
    void print(uint64_t, int, const char *, size_t, size_t, bool) override {}
};


std::string documentText(const corvex::RuntimeConfig &config)
{
    rapidjson::Document doc(rapidjson::kObjectType);
    config.toJSON(doc);
    return corvex::JsonFile::toIndentedText(doc);
}

} // namespace


corvex::RuntimeConfig *newAppConfig()
{
    return new corvex::AppConfig();
}


void resetCorvexSettings()
{
    static const bool ready = [] {
        setenv("HOME", "/nonexistent/corvex-fuzz-home", 1);
        corvex::Logger::init();
        corvex::Logger::add(new QuietSink());
        return true;
    }();
    (void)ready;

    corvex::Logger::colorsEnabled = true;
    corvex::Logger::verboseLevel  = 0;
    corvex::DnsSettings::setCurrent(corvex::DnsSettings());
}


std::unique_ptr<corvex::RuntimeConfig> loadCorvexConfig(const std::vector<std::string> &arguments)
{
    std::vector<std::string> args{"corvex"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    corvex::ProcessInfo process(static_cast<int>(args.size()), argv.data());
    corvex::ConfigFactory factory;
    factory.createConfig    = newAppConfig;
    factory.createTransform = [] { return std::make_unique<corvex::AppOptionTransform>(); };
    return std::unique_ptr<corvex::RuntimeConfig>(corvex::BaseKernel::load(process, factory));
}


void checkSaveAndReload(const corvex::RuntimeConfig &config)
{
    // The first save may write a setting in its normal form (an empty host
    // as null, read back as the default); from then on saving and reading
    // back must change nothing.
    std::string saved = documentText(config);
    for (int round = 0; round < 2; ++round) {
        MemoryFile file(saved.data(), saved.size());
        auto reloaded = loadCorvexConfig({"--config=" + file.path()});
        FUZZ_CHECK(reloaded != nullptr, "a saved configuration is no longer usable:\n" + saved);
        const std::string again = documentText(*reloaded);
        FUZZ_CHECK(round == 0 || again == saved,
                   "a saved configuration reads back different:\n" + saved + "\nthen\n" + again);
        saved = again;
    }
}

} // namespace fuzz
