// The whole configuration document: the mining sections and pauses read and
// written back in the document's key order, and the miner's command-line
// options turned into keys.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "../backend/JsonText.h"
#include "corvex/backend/CpuConfig.h"
#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/TopologyCpuInfo.h"
#include "corvex/core/AppConfig.h"
#include "corvex/core/AppOptionTransform.h"
#include "corvex/rx/RxConfig.h"
#include "corvex/runtime/JsonValueReader.h"
#include "corvex/runtime/OptionTable.h"

using namespace corvex;

namespace {

// Every document read here includes this pool, so read succeeds on pools and each case varies only
// the other members.
const char *const kPools = R"("pools": [{"url": "127.0.0.1:3333", "user": "x"}])";

class AppConfigTest : public ::testing::Test
{
protected:
    // Each test gets the same fixed topology description, so generated CPU profiles do not depend
    // on the machine. TearDown releases it so no topology leaks into the next test.
    void SetUp() override { CpuInfoFacade::replace(new TopologyCpuInfo("pack:1 core:2 pu:1")); }
    void TearDown() override { CpuInfoFacade::release(); }

    std::unique_ptr<AppConfig> read(const std::string &members)
    {
        rapidjson::Document doc;
        // Joins the pool member and the given members into one object, adding a comma only when
        // members is non-empty. For example, read with autosave false parses an object holding
        // pools followed by autosave false.
        doc.Parse(("{" + std::string(kPools) + (members.empty() ? "" : ", " + members) + "}").c_str());
        std::unique_ptr<AppConfig> config(new AppConfig());
        EXPECT_TRUE(config->read(JsonValueReader(doc), nullptr));
        return config;
    }

    rapidjson::Document written(const AppConfig &config)
    {
        rapidjson::Document doc;
        config.toJSON(doc);
        return doc;
    }

    // The document the options give, as the command-line load builds it.
    std::string options(const std::vector<std::pair<int, const char *>> &list)
    {
        AppOptionTransform transform;
        rapidjson::Document doc(rapidjson::kObjectType);
        for (const auto &option : list) {
            transform.transform(doc, option.first, option.second);
        }
        transform.finalize(doc);
        return test::jsonText(doc);
    }
};

} // namespace


TEST_F(AppConfigTest, PausesAndKeyOrder)
{
    struct Case
    {
        const char *json;
        uint32_t idleTime;
        const char *written;
    };
    // Idle time is in milliseconds: true gives 60000, a number N gives N × 1000 (120 gives
    // 120000), and false, a negative number or a string give 0. A positive number or true is
    // written back as given, and every rejected form is written as false.
    const Case cases[] = {
        { R"("pause-on-active": true)", 60000, "true" },
        { R"("pause-on-active": 120)", 120000, "120" },
        { R"("pause-on-active": false)", 0, "false" },
        { R"("pause-on-active": -5)", 0, "false" },
        { R"("pause-on-active": "x")", 0, "false" },
    };
    for (const Case &c : cases) {
        auto config = read(c.json);
        EXPECT_EQ(config->idleTime(), c.idleTime) << c.json;
        EXPECT_EQ(test::jsonText(written(*config)["pause-on-active"]), c.written) << c.json;
    }

    // Sets a non-default battery pause, opencl, cuda and light randomx mode, so the written
    // document has every section to place in order.
    auto config = read(R"("pause-on-battery": true, "opencl": {"enabled": false, "loader": "x.so"}, "cuda": {"enabled": true},)"
                       R"("randomx": {"mode": "light"})");
    EXPECT_TRUE(config->isPauseOnBattery());
    EXPECT_EQ(config->rx().mode(), RxConfig::MODE_LIGHT);

    const rapidjson::Document doc = written(*config);
    std::vector<std::string> keys;
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        keys.push_back(it->name.GetString());
    }
    // The written document always starts with these sections in this order and ends with the two
    // pause keys, battery second to last and active last.
    const std::vector<std::string> head = { "api", "http", "autosave", "background", "colors", "title", "dry-run",
                                            "randomx", "cpu", "opencl", "cuda", "log-file" };
    ASSERT_GE(keys.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + head.size()), head);
    EXPECT_EQ(keys[keys.size() - 2], "pause-on-battery");
    EXPECT_EQ(keys.back(), "pause-on-active");
    // The written opencl section gains the cache default of true between enabled and loader.
    EXPECT_EQ(test::jsonText(doc["opencl"]), R"({"enabled":false,"cache":true,"loader":"x.so"})");
    EXPECT_EQ(test::jsonText(doc["cuda"]), R"({"enabled":true,"loader":null})");   // no plug-in here: no profiles
}


TEST_F(AppConfigTest, SavingFollowsAutosaveAndTheSections)
{
    EXPECT_TRUE(read("")->shouldSave());                                        // profiles were generated
    EXPECT_FALSE(read(R"("autosave": false)")->shouldSave());
    // A randomx value that is not an object is rebuilt, which forces a save even though cpu is
    // given.
    EXPECT_TRUE(read(R"("cpu": {"*": [0]}, "randomx": 5)")->shouldSave());      // the randomx section is rebuilt
    // Only when cpu, randomx, opencl and cuda are all present does reading leave nothing to save.
    EXPECT_FALSE(read(R"("cpu": {"*": [0]}, "randomx": {}, "opencl": false, "cuda": false)")->shouldSave());
    EXPECT_TRUE(read(R"("cpu": {"*": [0]}, "opencl": false, "cuda": false)")->shouldSave());  // no randomx section yet
    EXPECT_TRUE(read(R"("cpu": {"*": [0]}, "randomx": {}, "cuda": false)")->shouldSave());    // nor an opencl one
    EXPECT_TRUE(read(R"("cpu": {"*": [0]}, "randomx": {}, "opencl": false)")->shouldSave());  // nor a cuda one
}


TEST_F(AppConfigTest, CommandLineOptions)
{
    using O = Options;
    // Threads alone gives intensity 1 and affinity -1 under the "*" profile, with kawpow switched
    // off.
    EXPECT_EQ(options({ { O::Threads, "4" } }),
              R"({"cpu":{"kawpow":false,"*":{"intensity":1,"threads":4,"affinity":-1}}})");
    // Av 5 adds hw-aes true and raises intensity to 3, and the hex affinity 0x3 is stored as the
    // number 3.
    EXPECT_EQ(options({ { O::Threads, "2" }, { O::Av, "5" }, { O::CpuAffinity, "0x3" } }),
              R"({"cpu":{"hw-aes":true,"kawpow":false,"*":{"intensity":3,"threads":2,"affinity":3}}})");
    EXPECT_EQ(options({ { O::CpuMaxThreadsHint, "50" } }), R"({"cpu":{"max-threads-hint":50}})");
    EXPECT_EQ(options({ { O::OpenclPlatform, "1" } }), R"({"opencl":{"platform":1}})");
    // A platform that parses as a number becomes a JSON number, while other text stays a string,
    // as the case above shows.
    EXPECT_EQ(options({ { O::OpenclPlatform, "AMD" } }), R"({"opencl":{"platform":"AMD"}})");
    // Giving devices also switches opencl on.
    EXPECT_EQ(options({ { O::OpenclDevices, "0,1" } }), R"({"opencl":{"devices-hint":"0,1","enabled":true}})");
    // The bench option sets CPU tuning keys in addition to the benchmark size.
    EXPECT_EQ(options({ { O::Bench, "1M" } }),
              R"({"cpu":{"huge-pages-jit":true,"priority":2,"yield":false},"benchmark":{"size":"1M"}})");
    EXPECT_EQ(options({ { O::NoHugePages, nullptr }, { O::RandomXMode, "light" }, { O::RandomXNoNuma, nullptr },
                        { O::PauseOnActive, "30" }, { O::CpuMemoryPool, "-1" } }),
              R"({"cpu":{"huge-pages":false,"memory-pool":-1},"randomx":{"mode":"light","numa":false},"pause-on-active":30})");
    // Without a value, wrmsr becomes true; with a value, as in the next case, it becomes that
    // number.
    EXPECT_EQ(options({ { O::RandomXWrmsr, nullptr } }), R"({"randomx":{"wrmsr":true}})");
    EXPECT_EQ(options({ { O::RandomXWrmsr, "7" } }), R"({"randomx":{"wrmsr":7}})");

    // What the options give reads into the sections.
    AppOptionTransform transform;
    // The options are applied to a document that already holds pools, so the result can be read as
    // a full configuration.
    rapidjson::Document doc;
    doc.Parse(("{" + std::string(kPools) + "}").c_str());
    transform.transform(doc, O::Threads, "3");
    transform.finalize(doc);
    AppConfig config;
    ASSERT_TRUE(config.read(JsonValueReader(doc), nullptr));
    // With three threads from the option, rx/0 uses the "*" profile with three entries, while
    // kawpow, switched off by the option, gets none.
    EXPECT_STREQ(config.cpu().threads().profileName(Algorithm("rx/0"), false).data(), "*");
    EXPECT_EQ(config.cpu().get(nullptr, Algorithm("rx/0")).size(), 3u);
    EXPECT_TRUE(config.cpu().get(nullptr, Algorithm("kawpow")).empty());
}
