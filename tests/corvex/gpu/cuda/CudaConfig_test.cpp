// The "cuda" section: reading, writing back, proposals from the plug-in and
// launch entries. The stand-in plug-in is loaded for the whole program with
// no devices, so reading never generates profiles here (CudaConfigGenerate
// covers that); generate() on a device list shows the proposals.
#include "corvex/gpu/cuda/CudaConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CudaTestSupport.h"
#include "FakeCuda.h"
#include "corvex/network/LogCapture.h"
#include "corvex/gpu/cuda/CudaDevice.h"
#include "corvex/gpu/cuda/CudaLib.h"

using namespace corvex;
using corvex::test::parseJson;
using corvex::test::toText;

namespace {

// Fixture for the "cuda" section tests: it adds to FakeCudaTest helpers that read a section from
// JSON text and render either the whole section or one profile back to compact JSON, so
// expectations are literal strings.
class CudaSection : public test::FakeCudaTest
{
protected:
    void SetUp() override
    {
        FakeCudaTest::SetUp();
        // Set after the base SetUp so it replaces whatever device count that left; tests that need
        // devices raise it again before calling CudaLib::devices.
        control().deviceCount = 0;
    }

    // A fresh config reads the parsed text; parseJson throws on malformed text, so a typo in a
    // test's JSON fails the test instead of reading as some other section form.
    static CudaConfig read(const char *json)
    {
        CudaConfig config;
        config.read(parseJson(json));
        return config;
    }

    // Renders the whole section as toJSON writes it back; rapidjson's Writer emits no whitespace,
    // so comparisons against literal strings are exact.
    static std::string written(const CudaConfig &config)
    {
        rapidjson::Document doc(rapidjson::kObjectType);
        return toText(config.toJSON(doc));
    }

    // Renders one named profile of the threads map; the expected strings show a profile comes out
    // as a JSON array with one object per thread.
    static std::string profile(const CudaConfig &config, const char *name)
    {
        rapidjson::Document doc(rapidjson::kObjectType);
        return toText(config.threads().get(String(name)).toJSON(doc));
    }

};

} // namespace


// "true" alone enables the backend with no profiles and nothing to save; every other non-object
// form tried (null, a number, a string, an array) reads as disabled and marks the config for
// saving, which then writes the canonical object with a null loader.
TEST_F(CudaSection, SectionForms)
{
    const CudaConfig bare = read("true");
    EXPECT_TRUE(bare.isEnabled());
    EXPECT_FALSE(bare.isShouldSave());
    EXPECT_TRUE(bare.threads().isEmpty());

    for (const char *other : { "null", "5", "\"on\"", "[]" }) {
        const CudaConfig config = read(other);
        EXPECT_FALSE(config.isEnabled()) << other;
        EXPECT_TRUE(config.isShouldSave()) << other;
        EXPECT_EQ(written(config), R"({"enabled":false,"loader":null})") << other;
    }

    const CudaConfig full = read(R"({"enabled":true,"loader":"${HOME}/lib.so","bfactor-hint":20,"bsleep-hint":3,
                                     "devices-hint":"0,,2,"})");
    EXPECT_TRUE(full.isEnabled());
    EXPECT_FALSE(full.isShouldSave());
    EXPECT_STREQ(full.loader().data(), "${HOME}/lib.so");
    // The hint of 20 comes back as 12; ThreadEntries shows a thread's bfactor of 13 also coming
    // back as 12.
    EXPECT_EQ(full.bfactorHint(), 12u);
    EXPECT_EQ(full.bsleepHint(), 3u);
    // The empty pieces between and after the commas are skipped, so "0,,2," gives just 0 and 2.
    EXPECT_EQ(full.devicesHint(), (std::vector<uint32_t>{ 0, 2 }));
    // The hints are not written back.
    EXPECT_EQ(written(full), R"({"enabled":true,"loader":"${HOME}/lib.so"})");

    // Each wrongly typed field falls back on its own: the string "yes" gives disabled, a numeric
    // loader gives an empty one, a negative bfactor hint gives 0 and an array devices-hint gives
    // no hints.
    const CudaConfig mistyped = read(R"({"enabled":"yes","loader":7,"bfactor-hint":-1,"devices-hint":[1]})");
    EXPECT_FALSE(mistyped.isEnabled());
    EXPECT_TRUE(mistyped.loader().isEmpty());
    EXPECT_EQ(mistyped.bfactorHint(), 0u);
    EXPECT_TRUE(mistyped.devicesHint().empty());
}


// Each thread entry is read as the only member of a cn profile and compared with how it is written
// back, showing defaults, clamps and the cases that drop the entry.
TEST_F(CudaSection, ThreadEntries)
{
    struct Case
    {
        const char *entry;
        const char *read;   // the entry as written back; "" when the entry is dropped
    };
    // What the pairs show: bfactor 13 becomes 12, affinity -2 becomes -1, a numeric dataset_host 2
    // becomes true and 0 false, a string dataset_host becomes false, a string index becomes 0, a
    // negative bsleep becomes 0, and zero blocks, negative threads or a non-object entry drop the
    // entry.
    const Case cases[] = {
        { R"({"index":1,"threads":32,"blocks":60,"bfactor":13,"bsleep":2,"affinity":3,"dataset_host":true})",
          R"({"index":1,"threads":32,"blocks":60,"bfactor":12,"bsleep":2,"affinity":3,"dataset_host":true})" },
        { R"({"threads":8,"blocks":4,"affinity":-2,"dataset_host":2})",
          R"({"index":0,"threads":8,"blocks":4,"bfactor":0,"bsleep":0,"affinity":-1,"dataset_host":true})" },
        { R"({"threads":8,"blocks":4,"dataset_host":0})",
          R"({"index":0,"threads":8,"blocks":4,"bfactor":0,"bsleep":0,"affinity":-1,"dataset_host":false})" },
        { R"({"threads":8,"blocks":4,"dataset_host":"yes","index":"1","bsleep":-5})",
          R"({"index":0,"threads":8,"blocks":4,"bfactor":0,"bsleep":0,"affinity":-1,"dataset_host":false})" },
        { R"({"threads":8,"blocks":0})", "" },
        { R"({"threads":-1,"blocks":4})", "" },
        { R"([8,4])", "" },
    };

    for (const Case &c : cases) {
        const std::string section = std::string(R"({"enabled":false,"cn":[)") + c.entry + "]}";
        const CudaConfig config   = read(section.c_str());
        // An empty expected text means the entry was dropped; then the cn profile must be absent
        // altogether.
        if (*c.read == '\0') {
            EXPECT_FALSE(config.threads().has("cn")) << c.entry;
        }
        else {
            EXPECT_EQ(profile(config, "cn"), std::string("[") + c.read + "]") << c.entry;
        }
    }

    // Not an object: the defaults with dataset_host unset, which is not written.
    rapidjson::Document doc(rapidjson::kObjectType);
    // A non-object value gives a thread with every field at its default and datasetHost -1, which
    // toJSON leaves out.
    const CudaThread plain(parseJson("7"));
    EXPECT_EQ(plain.datasetHost(), -1);
    EXPECT_EQ(toText(plain.toJSON(doc)), R"({"index":0,"threads":0,"blocks":0,"bfactor":0,"bsleep":0,"affinity":-1})");
}


// The array profile, the false entry and the alias string are written back unchanged, while cn
// given as an object instead of an array is left out of what is written.
TEST_F(CudaSection, ProfilesAliasesAndDisabledAlgorithmsRoundTrip)
{
    const char *section = R"({"enabled":true,"loader":null,
        "rx":[{"index":0,"threads":32,"blocks":60,"bfactor":6,"bsleep":0,"affinity":-1,"dataset_host":false}],
        "cn":{"threads":8},
        "cn/0":false,
        "rx/wow":"rx"})";
    const CudaConfig config = read(section);
    EXPECT_EQ(written(config),
              R"({"enabled":true,"loader":null,)"
              R"("rx":[{"index":0,"threads":32,"blocks":60,"bfactor":6,"bsleep":0,"affinity":-1,"dataset_host":false}],)"
              R"("cn/0":false,"rx/wow":"rx"})");
    // The alias string resolves RX_WOW to the rx profile; the false entry disables CN_0, so it
    // resolves to no profile name.
    EXPECT_STREQ(config.threads().profileName(Algorithm::RX_WOW, false).data(), "rx");
    EXPECT_TRUE(config.threads().profileName(Algorithm::CN_0, false).isEmpty());
}


// generate over two devices with no proposals set gives eight profiles, each with one thread per
// device, and returns 18 (written as 8 profiles times 2 devices plus 2); CN_0 and CN_LITE_0 come
// out disabled.
TEST_F(CudaSection, PluginProposalsPerFamily)
{
    control().deviceCount = 2;
    const std::vector<CudaDevice> devices = CudaLib::devices(0, 0, {});
    ASSERT_EQ(devices.size(), 2u);

    const char *two = R"([{"index":0,"threads":4,"blocks":2,"bfactor":6,"bsleep":0,"affinity":-1,"dataset_host":false},)"
                      R"({"index":1,"threads":4,"blocks":2,"bfactor":6,"bsleep":0,"affinity":-1,"dataset_host":false}])";

    {
        CudaConfig config;
        EXPECT_EQ(config.generate(devices), 8u * 2 + 2);
        for (const char *name : { "cn", "cn/2", "cn-lite", "cn-heavy", "cn-pico", "cn/upx2", "rx", "kawpow" }) {
            EXPECT_EQ(profile(config, name), two) << name;
        }
        EXPECT_TRUE(config.threads().isDisabled(Algorithm::CN_0));
        EXPECT_TRUE(config.threads().isDisabled(Algorithm::CN_LITE_0));
        EXPECT_EQ(config.threads().size(), 8u);   // no rx/wow, rx/arq or rx/keva: the same as rx
    }

    // rx/wow proposed otherwise gets its own profile; kawpow refused by every device gets none.
    control().proposals[0]     = FakeCudaProposal{ "rx/wow", 3, 8, 6, 0, 1, 0 };
    // The kawpow proposal, which every device refuses, leaves no kawpow profile, while the rx/wow
    // proposal is expected back as 8 threads, 3 blocks, bfactor 6 and dataset_host true on each
    // device.
    control().proposals[1]     = FakeCudaProposal{ "kawpow", 0, 0, 0, 0, 0, 1 };
    control().proposalCount    = 2;
    {
        CudaConfig config;
        // The count stays at 18 even though rx/wow is added and kawpow drops out.
        EXPECT_EQ(config.generate(devices), 8u * 2 + 2);
        EXPECT_EQ(profile(config, "rx/wow"),
                  R"([{"index":0,"threads":8,"blocks":3,"bfactor":6,"bsleep":0,"affinity":-1,"dataset_host":true},)"
                  R"({"index":1,"threads":8,"blocks":3,"bfactor":6,"bsleep":0,"affinity":-1,"dataset_host":true}])");
        EXPECT_FALSE(config.threads().has("rx/arq"));
        EXPECT_FALSE(config.threads().has("kawpow"));
    }

    // What the section already covers stays as it is.
    control().proposalCount = 0;
    {
        // The section already covers cn with one thread, aliases cn/0 to cn and disables rx/wow;
        // generate keeps all three as read and reports 15, written as 7 times 2 plus 1.
        CudaConfig config = read(R"({"enabled":false,"cn":[{"threads":1,"blocks":1}],"cn/0":"cn","rx/wow":false})");
        EXPECT_EQ(config.generate(devices), 7u * 2 + 1) << written(config);
        EXPECT_EQ(profile(config, "cn"),
                  R"([{"index":0,"threads":1,"blocks":1,"bfactor":0,"bsleep":0,"affinity":-1,"dataset_host":false}])");
        EXPECT_FALSE(config.threads().isDisabled(Algorithm::CN_0));
        EXPECT_FALSE(config.threads().has("rx/wow"));
    }
}


// With one device, the cn profile's entry for index 7 is skipped with one log line and the entry
// for index 0 becomes the only launch entry, carrying its own affinity.
TEST_F(CudaSection, LaunchEntriesSkipDevicesThatAreMissing)
{
    control().deviceCount = 1;
    const std::vector<CudaDevice> devices = CudaLib::devices(0, 0, {});

    const CudaConfig config = read(R"({"enabled":false,"cn":[{"index":7,"threads":8,"blocks":4},
                                                              {"index":0,"threads":16,"blocks":2,"affinity":5}]})");
    test::LogCapture log;
    // CN_R gets its entries from the cn profile here, since the section has no cn/r profile.
    const std::vector<CudaLaunchData> entries = config.get(nullptr, Algorithm::CN_R, devices);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].thread.threads(), 16);
    EXPECT_EQ(entries[0].affinity, 5);
    // The entry points into the devices vector, so that vector has to outlive the entries.
    EXPECT_EQ(entries[0].device, &devices[0]);
    EXPECT_EQ(entries[0].algorithm, Algorithm::CN_R);
    ASSERT_EQ(log.plain().size(), 1u);
    EXPECT_EQ(log.plain()[0].substr(log.plain()[0].find(" nvidia ")), " nvidia   skip non-existing device with index 7");

    // No rx profile was read, so RX_0 gets no entries.
    EXPECT_TRUE(config.get(nullptr, Algorithm::RX_0, devices).empty());

    // Entries equal when family, memory size and thread are: cn/r and cn/1 share running threads.
    const std::vector<CudaLaunchData> other = config.get(nullptr, Algorithm::CN_1, devices);
    EXPECT_TRUE(other[0].isEqual(entries[0]));
    // Passes when cn-lite gives no entry or a different one; it fails only if cn-lite gives
    // exactly one entry equal to the cn/r entry.
    EXPECT_FALSE(config.get(nullptr, Algorithm::CN_LITE_1, devices).size() == 1 &&
                 config.get(nullptr, Algorithm::CN_LITE_1, devices)[0].isEqual(entries[0]));
}
