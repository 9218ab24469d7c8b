// The "cpu" section: reading and writing back its keys, automatic profiles on
// a described machine, and the launch entries an algorithm gets.

#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>

#include "JsonText.h"
#include "corvex/backend/CpuConfig.h"
#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/TopologyCpuInfo.h"

using namespace corvex;

namespace {

// A machine of two logical processors with a 16 MiB L3.
class CpuConfigTest : public ::testing::Test
{
protected:
    // Each test starts from this described topology in place of the host: one package, one 16 MiB
    // L3, and two cores of one processing unit each. It is released afterwards so that later tests
    // do not inherit it.
    void SetUp() override { CpuInfoFacade::replace(new TopologyCpuInfo("pack:1 l3:1(size=16777216) core:2 pu:1")); }
    void TearDown() override { CpuInfoFacade::release(); }

    // Text that fails to parse, such as the empty string, is handed to CpuConfig::read as a JSON
    // null. The first test expects a null to behave like a missing section.
    CpuConfig read(const char *json)
    {
        rapidjson::Document doc;
        doc.Parse(json);
        if (doc.HasParseError()) {
            doc.SetNull();
        }
        CpuConfig config;
        config.read(doc);
        return config;
    }

    // The document only supplies the allocator for toJSON. Turning the result into compact text
    // lets whole sections be compared as single strings.
    std::string written(const CpuConfig &config)
    {
        rapidjson::Document doc;
        return test::jsonText(config.toJSON(doc));
    }
};

} // namespace


// With no section, every family gets the profile [0,1], one entry per logical processor.
// ghostrider instead gets [intensity, affinity] pairs with intensity 8. Some names are written as
// false or as another profile's name.
TEST_F(CpuConfigTest, MissingSectionGeneratesEveryProfile)
{
    const CpuConfig config = read("");
    EXPECT_TRUE(config.isEnabled());
    EXPECT_TRUE(config.isShouldSave());
    EXPECT_EQ(written(config),
              R"({"enabled":true,"huge-pages":true,"huge-pages-jit":false,"hw-aes":null,"priority":null,)"
              R"("memory-pool":false,"yield":true,"argon2-impl":null,)"
              R"("argon2":[0,1],"cn":[0,1],"cn-heavy":[0,1],"cn-lite":[0,1],"cn-pico":[0,1],"cn/upx2":[0,1],)"
              R"("ghostrider":[[8,0],[8,1]],"rx":[0,1],"rx/wow":[0,1],)"
              R"("cn-lite/0":false,"cn/0":false,"rx/arq":"rx/wow","rx/keva":"rx/wow"})");

    // Reading what was written adds nothing.
    const CpuConfig again = read(written(config).c_str());
    // A second read of the written text needs no save and writes the same text, so the written
    // form is stable.
    EXPECT_FALSE(again.isShouldSave());
    EXPECT_EQ(written(again), written(config));
}


TEST_F(CpuConfigTest, DisabledOrWildcardSectionsGenerateNothing)
{
    // A false section disables the CPU and creates no profile. Because no profile exists,
    // "max-threads-hint" appears in the written form with 100.
    const CpuConfig off = read("false");
    EXPECT_FALSE(off.isEnabled());
    EXPECT_FALSE(off.isShouldSave());
    EXPECT_TRUE(off.threads().isEmpty());
    EXPECT_EQ(written(off), R"({"enabled":false,"huge-pages":true,"huge-pages-jit":false,"hw-aes":null,)"
                            R"("priority":null,"memory-pool":false,"yield":true,"max-threads-hint":100,"argon2-impl":null})");

    // The "*" profile answers for every algorithm without its own key. "cn/r": false gives cn/r no
    // profile name at all. kawpow still gets no launch entries.
    const CpuConfig wildcard = read(R"({"*": [[1, 0]], "cn/r": false})");
    EXPECT_FALSE(wildcard.isShouldSave());
    for (const char *name : { "rx/0", "cn/0", "argon2/chukwa", "ghostrider", "cn-heavy/xhv" }) {
        EXPECT_STREQ(wildcard.threads().profileName(Algorithm(name), false).data(), "*") << name;
    }
    EXPECT_TRUE(wildcard.threads().profileName(Algorithm("cn/r"), false).isEmpty());
    EXPECT_TRUE(wildcard.get(nullptr, Algorithm("kawpow")).empty());
    EXPECT_EQ(wildcard.get(nullptr, Algorithm("rx/0")).size(), 1u);
}


TEST_F(CpuConfigTest, KeysReadAndWrittenBack)
{
    struct Case
    {
        const char *json;
        const char *key;
        const char *written;
    };
    // Priorities of 7 and -2 are written as null, while 3 is kept. A huge-pages number of 1048576
    // is written as true, 1048575 stays a number, and a string falls back to true. Non-boolean
    // hw-aes values become null, and a non-boolean yield stays true.
    const Case cases[] = {
        { R"({"priority": 7})", "priority", "null" },
        { R"({"priority": -2})", "priority", "null" },
        { R"({"priority": 3})", "priority", "3" },
        { R"({"huge-pages": 1048576})", "huge-pages", "true" },
        { R"({"huge-pages": 1048575})", "huge-pages", "1048575" },
        { R"({"huge-pages": false})", "huge-pages", "false" },
        { R"({"huge-pages": "x"})", "huge-pages", "true" },
        { R"({"memory-pool": true})", "memory-pool", "true" },
        { R"({"memory-pool": 0})", "memory-pool", "false" },
        { R"({"memory-pool": 16})", "memory-pool", "16" },
        { R"({"hw-aes": true})", "hw-aes", "true" },
        { R"({"hw-aes": false})", "hw-aes", "false" },
        { R"({"hw-aes": 1})", "hw-aes", "null" },
        { R"({"argon2-impl": "SSE2"})", "argon2-impl", "\"SSE2\"" },
        { R"({"yield": false})", "yield", "false" },
        { R"({"yield": 0})", "yield", "true" },
    };
    for (const Case &c : cases) {
        const CpuConfig config = read(c.json);
        rapidjson::Document doc;
        const rapidjson::Value out = config.toJSON(doc);
        EXPECT_EQ(test::jsonText(out[c.key]), c.written) << c.json;
    }

    EXPECT_EQ(read(R"({"memory-pool": true})").memPoolSize(), 8u);     // L3 16 MiB / 2 MiB over 2 threads
    // An explicit memory-pool size is used as given, not derived from the cache.
    EXPECT_EQ(read(R"({"memory-pool": 16})").memPoolSize(), 16u);
    EXPECT_EQ(read(R"({"hw-aes": false})").isHwAES(), false);
    EXPECT_EQ(read(R"({"hw-aes": true})").isHwAES(), true);

    // "max-threads-hint" is written only while no profile exists.
    rapidjson::Document doc;
    EXPECT_FALSE(read(R"({"max-threads-hint": 50})").toJSON(doc).HasMember("max-threads-hint"));
    // The hint is still read and returned by limit() even though it is not written back.
    EXPECT_EQ(read(R"({"max-threads-hint": 50})").limit(), 50u);
}


TEST_F(CpuConfigTest, LaunchEntries)
{
    // Profile entries are [intensity, affinity] pairs. cn lists two, with intensities 0 and 3 on
    // processors 5 and 6.
    const CpuConfig config = read(R"({"hw-aes": true, "cn": [[0, 5], [3, 6]], "rx": [[4, 2]], "ghostrider": [[1, 0]]})");

    // Each launch entry keeps its own intensity and affinity but carries the whole profile's
    // thread count and affinity list. Here that is 2 threads with affinities 5 and 6, and the
    // requested intensity 0 becomes 1.
    const auto cn = config.get(nullptr, Algorithm("cn/r"));
    ASSERT_EQ(cn.size(), 2u);
    EXPECT_EQ(cn[0].intensity, 1u);
    EXPECT_EQ(cn[1].intensity, 3u);
    EXPECT_EQ(cn[0].affinity, 5);
    EXPECT_EQ(cn[1].threads, 2u);
    EXPECT_EQ(cn[1].affinities, (std::vector<int64_t>{ 5, 6 }));
    EXPECT_EQ(config.get(nullptr, Algorithm("rx/0"))[0].intensity, 1u);
    EXPECT_EQ(config.get(nullptr, Algorithm("ghostrider"))[0].intensity, 8u);

    // Intensity clamps per family, taken from the thread entry itself.
    struct Clamp
    {
        const char *algorithm;
        uint32_t requested, launched;
    };
    // Requested to launched intensity: cn/r 0→1 and 9→5, and cn-pico keeps 4. rx/0 and argon2
    // always launch 1, and ghostrider always launches 8.
    for (const Clamp &c : { Clamp{ "cn/r", 0, 1 }, Clamp{ "cn/r", 9, 5 }, Clamp{ "cn-pico", 4, 4 }, Clamp{ "rx/0", 5, 1 },
                            Clamp{ "argon2/chukwa", 3, 1 }, Clamp{ "ghostrider", 1, 8 }, Clamp{ "ghostrider", 9, 8 } }) {
        const CpuLaunchData entry(nullptr, Algorithm(c.algorithm), config, CpuThread(c.requested, 0), 1, { 0 });
        EXPECT_EQ(entry.intensity, c.launched) << c.algorithm << " " << c.requested;
    }

    // Equal when a running worker can take the job: same scratchpad size and settings.
    const CpuThread thread(1, 2);
    // The thread count and affinity list passed to the constructor do not affect equality, but the
    // thread's own affinity does (2 versus 3 below).
    const CpuLaunchData r(nullptr, Algorithm("cn/r"), config, thread, 1, { 2 });
    EXPECT_TRUE(r.isEqual(CpuLaunchData(nullptr, Algorithm("cn/half"), config, thread, 3, { 2, 3, 4 })));
    EXPECT_TRUE(r.isEqual(CpuLaunchData(nullptr, Algorithm("rx/0"), config, thread, 1, { 2 })));
    EXPECT_FALSE(r.isEqual(CpuLaunchData(nullptr, Algorithm("cn-lite/1"), config, thread, 1, { 2 })));
    EXPECT_FALSE(r.isEqual(CpuLaunchData(nullptr, Algorithm("cn/r"), config, CpuThread(1, 3), 1, { 3 })));

    // The hash-registry row by lanes, with and without hardware AES.
    const CpuConfig soft = read(R"({"hw-aes": false})");
    // Indexed by lanes - 1. For example, 3 lanes expect av 5 with hardware AES and 8 without.
    const std::pair<uint32_t, uint32_t> rows[] = { { 1, 3 }, { 2, 4 }, { 5, 8 }, { 6, 9 }, { 7, 10 } };
    for (uint32_t lanes = 1; lanes <= 5; ++lanes) {
        EXPECT_EQ(CpuLaunchData(nullptr, Algorithm("cn/0"), config, CpuThread(lanes, 0), 1, { 0 }).av(), rows[lanes - 1].first);
        EXPECT_EQ(CpuLaunchData(nullptr, Algorithm("cn/0"), soft, CpuThread(lanes, 0), 1, { 0 }).av(), rows[lanes - 1].second);
    }
    EXPECT_EQ(CpuLaunchData(nullptr, Algorithm("ghostrider"), config, CpuThread(8, 0), 1, { 0 }).av(), 10u);
    EXPECT_EQ(CpuLaunchData(nullptr, Algorithm("ghostrider"), soft, CpuThread(8, 0), 1, { 0 }).av(), 13u);
}
