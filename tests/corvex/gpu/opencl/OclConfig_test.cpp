// The "opencl" section: reading and writing back, the thread limits, the
// launch list, and the automatic profiles on hand-made device records.

#include "corvex/gpu/opencl/OclConfig.h"
#include "corvex/gpu/opencl/OclDevice.h"

#include "corvex/network/LogCapture.h"

#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

using namespace corvex;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;


rapidjson::Document parse(const char *json)
{
    rapidjson::Document doc;
    doc.Parse(json);
    return doc;
}


std::string write(const rapidjson::Value &value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}


std::string threadJson(const char *json)
{
    rapidjson::Document doc;
    return write(OclThread(parse(json)).toJSON(doc));
}


OclDevice device(const char *name, const char *vendor, OclDevice::Type type, uint32_t cu, uint64_t global,
                 uint64_t alloc, uint32_t index = 0)
{
    return OclDevice(index, name, vendor, type, cu, global, alloc);
}


// The one generated thread of a device for an algorithm, as JSON; "" when no rule fits.
std::string generated(const OclDevice &gpu, const Algorithm &algorithm)
{
    OclThreads threads({ gpu }, algorithm);
    if (threads.isEmpty()) {
        return "";
    }
    rapidjson::Document doc;
    return write(threads.data().at(0).toJSON(doc));
}

} // namespace


TEST(OclConfig, SectionForms)
{
    const struct { const char *json; bool enabled; bool save; } cases[] = {
        { "true", true, false },
        { "false", false, false },
        { "5", false, true },
        { "null", false, true },
        { "{\"enabled\":true,\"cache\":false}", true, false },
    };
    for (const auto &c : cases) {
        OclConfig config;
        config.read(parse(c.json));
        EXPECT_EQ(config.isEnabled(), c.enabled) << c.json;
        EXPECT_EQ(config.isShouldSave(), c.save) << c.json;
    }
}


TEST(OclConfig, ThreadLimitsAndWriteBack)
{
    const struct { const char *in; const char *out; } cases[] = {
        // worksize 0 reads as 1, intensity a multiple of it
        { "{\"intensity\":7,\"worksize\":0}",
          "{\"index\":0,\"intensity\":7,\"worksize\":1,\"threads\":[-1],\"unroll\":8}" },
        { "{\"intensity\":1000,\"worksize\":64,\"unroll\":0}",
          "{\"index\":0,\"intensity\":960,\"worksize\":64,\"threads\":[-1],\"unroll\":1}" },
        { "{\"intensity\":4000,\"worksize\":1000,\"unroll\":500}",
          "{\"index\":0,\"intensity\":3584,\"worksize\":512,\"threads\":[-1],\"unroll\":128}" },
        { "{\"index\":1,\"intensity\":64,\"worksize\":8,\"strided_index\":[5,40],\"threads\":[2,3]}",
          "{\"index\":1,\"intensity\":64,\"worksize\":8,\"strided_index\":[2,18],\"threads\":[2,3],\"unroll\":8}" },
        { "{\"intensity\":64,\"worksize\":8,\"strided_index\":[1],\"threads\":[]}",
          "{\"index\":0,\"intensity\":64,\"worksize\":8,\"threads\":[-1],\"unroll\":8}" },
        { "{\"intensity\":256,\"worksize\":8,\"gcn_asm\":false,\"bfactor\":10,\"dataset_host\":true}",
          "{\"index\":0,\"intensity\":256,\"worksize\":8,\"threads\":[-1],\"bfactor\":10,\"gcn_asm\":false,"
          "\"dataset_host\":true}" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(threadJson(c.in), c.out) << c.in;
    }

    // A profile keeps only threads with an intensity; the section writes
    // itself back without "devices-hint".
    OclConfig config;
    config.read(parse("{\"enabled\":false,\"loader\":\"/opt/cl.so\",\"devices-hint\":\"1,,3\","
                      "\"cn/0\":[{\"intensity\":0},{\"intensity\":16,\"worksize\":8}],\"cn-lite/0\":false,"
                      "\"cn/r\":\"cn/0\"}"));
    EXPECT_EQ(config.devicesHint(), (std::vector<uint32_t>{ 1, 3 }));
    rapidjson::Document doc;
    EXPECT_EQ(write(config.toJSON(doc)),
              "{\"enabled\":false,\"cache\":true,\"loader\":\"/opt/cl.so\","
              "\"cn/0\":[{\"index\":0,\"intensity\":16,\"worksize\":8,\"threads\":[-1],\"unroll\":8}],"
              "\"cn-lite/0\":false,\"cn/r\":\"cn/0\"}");

    OclConfig empty;
    empty.read(parse("{}"));
    EXPECT_EQ(write(empty.toJSON(doc)), "{\"enabled\":false,\"cache\":true,\"loader\":null}");
}


TEST(OclConfig, LaunchListPerAffinity)
{
    OclConfig config;
    config.read(parse("{\"cn\":[{\"index\":0,\"intensity\":16,\"worksize\":8,\"threads\":[2,3]},"
                      "{\"index\":7,\"intensity\":16,\"worksize\":8},"
                      "{\"index\":1,\"intensity\":32,\"worksize\":8}]}"));
    const std::vector<OclDevice> devices = { device("a", "AMD", OclDevice::Unknown, 8, 4 * kGiB, kGiB, 0),
                                             device("b", "AMD", OclDevice::Unknown, 8, 4 * kGiB, kGiB, 1) };

    test::LogCapture log;
    const std::vector<OclLaunchData> launches = config.get(nullptr, Algorithm::CN_1, OclPlatform(), devices);
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(launches[0].affinity, 2);
    EXPECT_EQ(launches[1].affinity, 3);
    EXPECT_STREQ(launches[2].device.name().data(), "b");
    EXPECT_EQ(launches[0], launches[1]);   // the same thread settings
    EXPECT_NE(launches[0], launches[2]);
    EXPECT_EQ(log.plain(), std::vector<std::string>{ " opencl   skip non-existing device with index 7" });

    // No profile for another family.
    EXPECT_TRUE(config.get(nullptr, Algorithm::RX_0, OclPlatform(), devices).empty());
}


TEST(OclConfig, GeneratedThreads)
{
    const struct { OclDevice gpu; Algorithm::Id algorithm; const char *thread; } cases[] = {
        // Generic CryptoNight: NVIDIA V100, 16 GiB, 4 GiB allocation, 80 CU.
        { device("Tesla V100-SXM2", "NVIDIA Corporation", OclDevice::Unknown, 80, 16 * kGiB, 4 * kGiB),
          Algorithm::CN_R, "{\"index\":0,\"intensity\":1280,\"worksize\":8,\"strided_index\":[0,2],"
                           "\"threads\":[-1],\"unroll\":8}" },
        { device("GeForce GTX 1080", "NVIDIA Corporation", OclDevice::Unknown, 20, 8 * kGiB, 2 * kGiB),
          Algorithm::CN_LITE_1, "{\"index\":0,\"intensity\":1760,\"worksize\":8,\"strided_index\":[0,2],"
                                "\"threads\":[-1],\"unroll\":8}" },
        // Generic on AMD with few compute units: 4 x CU x m, two threads when memory allows.
        { device("Ellesmere", "Advanced Micro Devices, Inc.", OclDevice::Ellesmere, 16, 8 * kGiB, 4 * kGiB),
          Algorithm::CN_2, "{\"index\":0,\"intensity\":448,\"worksize\":8,\"strided_index\":[2,2],"
                           "\"threads\":[-1,-1],\"unroll\":8}" },
        { device("Ellesmere", "Advanced Micro Devices, Inc.", OclDevice::Ellesmere, 16, 8 * kGiB, 4 * kGiB),
          Algorithm::CN_HEAVY_0, "{\"index\":0,\"intensity\":224,\"worksize\":8,\"strided_index\":[1,2],"
                                 "\"threads\":[-1,-1],\"unroll\":8}" },
        // GCN on Vega 56: the cn/2 cap of 1792.
        { device("gfx900", "Advanced Micro Devices, Inc.", OclDevice::Gfx900, 56, 8 * kGiB, 4 * kGiB),
          Algorithm::CN_2, "{\"index\":0,\"intensity\":1792,\"worksize\":16,\"strided_index\":[2,1],"
                           "\"threads\":[-1,-1],\"unroll\":8}" },
        { device("gfx906", "Advanced Micro Devices, Inc.", OclDevice::Gfx906, 60, 16 * kGiB, 12 * kGiB),
          Algorithm::CN_PICO_0, "{\"index\":0,\"intensity\":3968,\"worksize\":64,\"strided_index\":[2,1],"
                                "\"threads\":[-1,-1],\"unroll\":8}" },
        { device("gfx900", "Advanced Micro Devices, Inc.", OclDevice::Gfx900, 64, 8 * kGiB, 8 * kGiB),
          Algorithm::CN_HEAVY_0, "{\"index\":0,\"intensity\":976,\"worksize\":8,\"strided_index\":[1,2],"
                                 "\"threads\":[-1,-1],\"unroll\":8}" },
        // Not on gfx902 APUs.
        { device("gfx902", "Advanced Micro Devices, Inc.", OclDevice::Gfx902, 11, 2 * kGiB, kGiB),
          Algorithm::CN_0, "" },
        // RandomX: the APU form; then the dataset beside the scratchpads, or on the host.
        { device("gfx902", "Advanced Micro Devices, Inc.", OclDevice::Gfx902, 11, 2 * kGiB, kGiB),
          Algorithm::RX_0, "{\"index\":0,\"intensity\":256,\"worksize\":8,\"threads\":[-1],\"bfactor\":6,"
                           "\"gcn_asm\":true,\"dataset_host\":true}" },
        { device("gfx1010", "Advanced Micro Devices, Inc.", OclDevice::Gfx1010, 40, 8 * kGiB, 4 * kGiB),
          Algorithm::RX_0, "{\"index\":0,\"intensity\":1472,\"worksize\":8,\"threads\":[-1,-1],\"bfactor\":6,"
                           "\"gcn_asm\":true,\"dataset_host\":false}" },
        { device("GeForce GTX 1050", "NVIDIA Corporation", OclDevice::Unknown, 5, 2 * kGiB, kGiB),
          Algorithm::RX_WOW, "{\"index\":0,\"intensity\":64,\"worksize\":8,\"threads\":[-1],\"bfactor\":6,"
                             "\"gcn_asm\":false,\"dataset_host\":true}" },
        // KawPow by model.
        { device("gfx1030", "Advanced Micro Devices, Inc.", OclDevice::Gfx1030, 4, 8 * kGiB, 4 * kGiB),
          Algorithm::KAWPOW_RVN, "{\"index\":0,\"intensity\":2097152,\"worksize\":128,\"threads\":[-1],"
                                 "\"unroll\":1}" },
        { device("x", "NVIDIA Corporation", OclDevice::Unknown, 2, 8 * kGiB, 4 * kGiB),
          Algorithm::KAWPOW_RVN, "{\"index\":0,\"intensity\":524288,\"worksize\":256,\"threads\":[-1],"
                                 "\"unroll\":1}" },
        // Too little memory for one scratchpad.
        { device("tiny", "NVIDIA Corporation", OclDevice::Unknown, 8, 100 * kMiB, 100 * kMiB),
          Algorithm::CN_0, "" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(generated(c.gpu, c.algorithm), c.thread)
            << c.gpu.name().data() << " " << Algorithm(c.algorithm).name();
    }
}


TEST(OclConfig, GenerationFillsOnlyWhatIsMissing)
{
    const std::vector<OclDevice> devices = {
        device("Tesla V100", "NVIDIA Corporation", OclDevice::Unknown, 80, 16 * kGiB, 4 * kGiB)
    };

    OclConfig config;
    config.read(parse("{\"cn/2\":[{\"intensity\":8,\"worksize\":8}],\"cn/0\":\"cn/2\",\"rx/wow\":false}"));
    EXPECT_GT(config.generate(devices), 0u);

    const Threads<OclThreads> &threads = config.threads();
    for (const char *name : { "cn", "cn-lite", "cn-heavy", "cn-pico", "cn/upx2", "rx", "kawpow" }) {
        EXPECT_TRUE(threads.has(name)) << name;
    }
    EXPECT_EQ(threads.get(String("cn/2")).data().at(0).intensity(), 8u);   // kept
    EXPECT_TRUE(threads.isDisabled(Algorithm::CN_LITE_0));
    EXPECT_FALSE(threads.isDisabled(Algorithm::CN_0));                     // has its alias
    EXPECT_FALSE(threads.has("rx/wow"));
    EXPECT_FALSE(threads.has("rx/arq"));   // the same threads as rx/0 on this device

    // A second pass finds everything in place.
    EXPECT_EQ(config.generate(devices), 0u);

    // A profile named "*" serves every algorithm and stops generation.
    OclConfig star;
    star.read(parse("{\"enabled\":true,\"*\":[{\"intensity\":8,\"worksize\":8}]}"));
    EXPECT_EQ(star.threads().size(), 1u);
    EXPECT_FALSE(star.isShouldSave());
    EXPECT_STREQ(star.threads().profileName(Algorithm::CN_HEAVY_XHV, false).data(), "*");
}
