#include "CorvexConfig.h"

#include <cstdlib>

#include <rapidjson/document.h>

#include "FuzzCheck.h"
#include "corvex/core/AppConfig.h"
#include "corvex/core/AppOptionTransform.h"
#include "corvex/network/DnsSettings.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/JsonFile.h"
#include "corvex/runtime/Logger.h"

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


CommandLine::CommandLine(std::vector<std::string> arguments) : m_args(std::move(arguments))
{
    m_args.insert(m_args.begin(), "corvex");
    for (std::string &a : m_args) {
        m_argv.push_back(a.data());
    }
    m_argv.push_back(nullptr);
    m_process = std::make_unique<corvex::ProcessInfo>(static_cast<int>(m_args.size()), m_argv.data());
}


corvex::ConfigFactory appConfigFactory()
{
    corvex::ConfigFactory factory;
    factory.createConfig    = [] { return static_cast<corvex::RuntimeConfig *>(new corvex::AppConfig()); };
    factory.createTransform = [] { return std::make_unique<corvex::AppOptionTransform>(); };
    return factory;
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


std::unique_ptr<corvex::RuntimeConfig> loadCorvexConfig(const std::vector<std::string> &arguments, size_t *problems)
{
    const CommandLine line(arguments);
    return std::unique_ptr<corvex::RuntimeConfig>(
        corvex::BaseKernel::load(line.process(), appConfigFactory(), problems));
}


void checkSaveAndReload(const corvex::RuntimeConfig &config)
{
    // The first save may write a setting in its normal form (an empty host
    // as null, read back as the default); from then on saving and reading
    // back must change nothing. What corvex writes, its own check never
    // names as wrong.
    // Reading is deterministic, so a first read-back that changes nothing
    // needs no second one.
    std::string saved = documentText(config);
    for (int round = 0; round < 2; ++round) {
        MemoryFile file(saved.data(), saved.size());
        size_t problems = 0;
        auto reloaded   = loadCorvexConfig({"--config=" + file.path()}, &problems);
        FUZZ_CHECK(reloaded != nullptr, "a saved configuration is no longer usable:\n" + saved);
        FUZZ_CHECK(problems == 0, "the check names a value of a saved configuration:\n" + saved);
        const std::string again = documentText(*reloaded);
        if (again == saved) {
            return;
        }
        FUZZ_CHECK(round == 0, "a saved configuration reads back different:\n" + saved + "\nthen\n" + again);
        saved = again;
    }
}

} // namespace fuzz
