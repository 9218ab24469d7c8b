// The lines that name what in a configuration cannot work: where the value
// came from, the key, the value and what is expected. A saved configuration
// and the desktop application's command lines give none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "../network/LogCapture.h"
#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/TopologyCpuInfo.h"
#include "corvex/core/AppConfig.h"
#include "corvex/core/AppOptionTransform.h"
#include "corvex/core/ConfigCheck.h"
#include "corvex/runtime/ConfigChain.h"
#include "corvex/runtime/JsonValueReader.h"
#include "corvex/runtime/OptionTable.h"

using namespace corvex;

namespace {

struct Doc
{
    const char *origin;   // null: the command line
    const char *json;
};

std::vector<std::string> report(const std::vector<Doc> &docs, bool usable)
{
    ConfigChain chain;
    for (const Doc &d : docs) {
        rapidjson::Document doc;
        doc.Parse(d.json);
        EXPECT_FALSE(doc.HasParseError()) << d.json;
        chain.add(std::move(doc), d.origin);
    }
    test::LogCapture log;
    ConfigCheck::report(chain, usable);
    return log.plain();
}

const std::string kTag = " config   ";

} // namespace


TEST(ConfigCheck, LinesNameTheSourceKeyValueAndWhatIsExpected)
{
    struct Case
    {
        std::vector<Doc> docs;
        bool usable;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // A wrong-typed "pools" in a file does not hide an earlier one, and is named.
        { { { "/etc/x.json", R"({"pools": "127.0.0.1:3341"})" } }, false,
          { "\"pools\" in \"/etc/x.json\" is \"127.0.0.1:3341\" (a text), expected an array of pool objects; it is not "
            "used",
            "no pool is given: use -o/--url, or -c/--config with a file that has a \"pools\" array" } },
        { { { nullptr, R"({"pools": [{"url": "127.0.0.1:abc"}]})" } }, false,
          { "pool 1 on the command line: \"url\" \"127.0.0.1:abc\": the port is not a number, expected 1 to 65535; it "
            "is left out" } },
        { { { nullptr, R"({"pools": [{"url": "stratum+tcp://h:0"}]})" } }, false,
          { "pool 1 on the command line: \"url\" \"stratum+tcp://h:0\": port 0 cannot be used, expected 1 to 65535; it "
            "is left out" } },
        { { { nullptr, R"({"pools": [{"user": "w"}]})" } }, false,
          { "pool 1 on the command line has no \"url\" (give one with -o/--url); it is left out" } },
        { { { "c.json", R"({"pools": [{"url": "ftp://h:1"}, 7]})" } }, false,
          { "pool 1 in \"c.json\": \"url\" \"ftp://h:1\" is not a pool address, expected [stratum+tcp:// or "
            "stratum+ssl:// or daemon+http(s)://]host:port; it is left out",
            "pool 2 in \"c.json\" is 7, expected an object with a \"url\"; it is left out" } },
        { { { "c.json", R"({"pools": []})" } }, false, { "\"pools\" in \"c.json\" is empty: no pool is given" } },
        { { { "c.json", R"({"pools": [{"url": "h:1", "enabled": false}]})" } }, false,
          { "every pool in \"c.json\" is disabled (\"enabled\": false)" } },
        // Pools that work, but not as written.
        { { { nullptr, R"({"pools": [{"url": "127.0.0.1:99999"}, {"url": "[::1]"}]})" } }, true,
          { "pool 1 on the command line: \"url\" \"127.0.0.1:99999\": port 99999 is out of range (1 to 65535) and is "
            "read as 34463",
            "pool 2 on the command line: \"url\" \"[::1]\" is not a pool address, expected [stratum+tcp:// or "
            "stratum+ssl:// or daemon+http(s)://]host:port; it is left out" } },
        { { { nullptr, R"({"pools": [{"url": "pool.example"}]})" } }, true,
          { "pool 1 on the command line: \"url\" \"pool.example\" gives no port; port 3333 is used" } },
        { { { "c.json", R"({"pools": [{"url": "h:1", "algo": "cn/zzz", "coin": "XYZ"}, {"url": "h:2", "algo": "rx"}]})" } },
          true,
          { "pool 1 in \"c.json\": \"algo\" \"cn/zzz\" is not a known algorithm; the algorithm the pool names will be "
            "used",
            "pool 1 in \"c.json\": \"coin\" \"XYZ\" is not a known coin; the pool's algorithm will be used" } },
        // The pools in use are the most recent array only.
        { { { nullptr, R"({"pools": [{"url": "h"}]})" }, { "c.json", R"({"pools": [{"url": "h:1"}]})" } }, true, {} },
        // A benchmark run reads no pools; its size and algorithm are checked.
        { { { nullptr, R"({"benchmark": {"size": "100K"}})" } }, false,
          { "benchmark size \"100K\" on the command line is not accepted, expected 250K, 500K or 1M to 10M "
            "(--bench=1M)" } },
        { { { nullptr, R"({"benchmark": {"size": "1M", "algo": "cn/r"}, "pools": [{"url": "h"}]})" } }, true,
          { "benchmark \"algo\" \"cn/r\" on the command line is not a RandomX or GhostRider algorithm; rx/0 is used" } },
        { { { nullptr, R"({"benchmark": {"size": "250k", "algo": "rx/wow"}})" } }, true, {} },
        // Other top-level keys of a type their reader skips.
        { { { "c.json", R"({"pools": [{"url": "h:1"}], "print-time": "5", "cpu": true, "log-file": null})" } }, true,
          { "\"print-time\" in \"c.json\" is \"5\" (a text), expected a number of seconds; it is not used",
            "\"cpu\" in \"c.json\" is true (true or false), expected an object; it is not used" } },
    };

    for (const Case &c : cases) {
        std::vector<std::string> expected;
        for (const std::string &line : c.lines) {
            expected.push_back(kTag + line);
        }
        EXPECT_EQ(report(c.docs, c.usable), expected) << c.docs.front().json;
    }
}


TEST(ConfigCheck, SavedConfigurationGivesNoLines)
{
    CpuInfoFacade::replace(new TopologyCpuInfo("pack:1 core:2 pu:1"));
    rapidjson::Document in;
    in.Parse(R"({"pools": [{"url": "stratum+ssl://pool.example:443", "algo": "rx/0", "coin": "XMR",
                 "keepalive": true}], "log-file": "/tmp/x.log", "title": "t", "verbose": 2, "pause-on-active": 30})");
    AppConfig config;
    ASSERT_TRUE(config.read(JsonValueReader(in), nullptr));
    rapidjson::Document saved;
    config.toJSON(saved);
    CpuInfoFacade::release();

    ConfigChain chain;
    chain.add(std::move(saved), "config.json");
    test::LogCapture log;
    ConfigCheck::report(chain, true);
    EXPECT_EQ(log.plain(), std::vector<std::string>());
}


TEST(ConfigCheck, OptionsThatAreNotNumbersOrKnownNames)
{
    using O = Options;
    struct Case
    {
        std::vector<std::pair<int, const char *>> options;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { { { O::Threads, "abc" } }, { "-t/--threads \"abc\" is not a whole number; 0 is used" } },
        { { { O::PrintTime, "5s" } }, { "--print-time \"5s\" is not a whole number; 5 is used" } },
        { { { O::CpuMaxThreadsHint, "50%" } }, { "--cpu-max-threads-hint \"50%\" is not a whole number; 50 is used" } },
        { { { O::Algo, "foo" }, { O::Url, "h:1" } },
          { "-a/--algo \"foo\" is not a known algorithm; the algorithm the pool names will be used" } },
        { { { O::Coin, "zzz" } }, { "--coin \"zzz\" is not a known coin; the pool's algorithm will be used" } },
        // A benchmark run takes its own algorithm; a later known name replaces an unknown one.
        { { { O::Algo, "foo" }, { O::Bench, "1M" } }, {} },
        { { { O::Algo, "foo" }, { O::Algo, "rx/0" } }, {} },
        // The desktop application's command lines.
        { { { O::NoColor, nullptr }, { O::Url, "127.0.0.1:3333" }, { O::Algo, "rx" }, { O::Pass, "x" },
            { O::User, "XMR:addr.w#" }, { O::Keepalive, nullptr }, { O::PrintTime, "5" }, { O::Threads, "4" } },
          {} },
        { { { O::NoColor, nullptr }, { O::Bench, "1M" }, { O::PrintTime, "5" }, { O::CpuMaxThreadsHint, "-1" } }, {} },
    };

    for (const Case &c : cases) {
        test::LogCapture log;
        AppOptionTransform transform;
        rapidjson::Document doc(rapidjson::kObjectType);
        for (const auto &option : c.options) {
            transform.transform(doc, option.first, option.second);
        }
        transform.finalize(doc);

        std::vector<std::string> expected;
        for (const std::string &line : c.lines) {
            expected.push_back(kTag + line);
        }
        EXPECT_EQ(log.plain(), expected) << c.options.front().second;
    }
}


TEST(ConfigCheck, NoConfigurationLineNamesTheWizardOnlyWhenTheBuildSetsOne)
{
    test::LogCapture log;
    ConfigCheck::printNoConfig("");
    ConfigCheck::printNoConfig(nullptr);
    ConfigCheck::printNoConfig("https://wizard.example/");
    EXPECT_EQ(log.plain(), (std::vector<std::string>{ "no valid configuration found, see corvex --help for the options",
                                                      "no valid configuration found, see corvex --help for the options",
                                                      "no valid configuration found, try https://wizard.example/" }));
}
