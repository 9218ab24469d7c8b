// Generation of missing profiles happens once per process: this program
// holds one test that walks through it.
#include "corvex/gpu/cuda/CudaConfig.h"

#include <gtest/gtest.h>

#include "CudaTestSupport.h"
#include "FakeCuda.h"
#include "corvex/gpu/cuda/CudaLib.h"

using namespace corvex;

TEST(CudaConfigGenerate, OnceWhenEnabledWithDevices)
{
    test::FakeCuda fake(QS_CORVEX_FAKE_CUDA);
    fake.control().deviceCount = 2;

    // Disabled, or a "*" profile: the plug-in is not even loaded.
    for (const char *section : { R"({"enabled":false})", R"({"enabled":true,"*":[{"threads":8,"blocks":8}]})" }) {
        CudaConfig config;
        config.read(test::parseJson(section));
        EXPECT_FALSE(CudaLib::isInitialized()) << section;
        EXPECT_FALSE(config.threads().has("cn")) << section;
    }

    ASSERT_TRUE(CudaLib::init(QS_CORVEX_FAKE_CUDA));

    // A plug-in without a runtime version: skipped, and tried again at the next read.
    fake.control().runtimeVersion = 0;
    {
        CudaConfig config;
        config.read(test::parseJson("true"));
        EXPECT_TRUE(config.threads().isEmpty());
        EXPECT_FALSE(config.isShouldSave());
    }
    fake.control().runtimeVersion = 11040;

    fake.clearLog();
    {
        CudaConfig config;
        config.read(test::parseJson(R"({"enabled":true,"devices-hint":"1","bfactor-hint":8,"bsleep-hint":4})"));
        EXPECT_TRUE(config.isShouldSave());
        EXPECT_EQ(config.threads().size(), 8u);
        EXPECT_EQ(config.threads().get(String("cn")).count(), 1u);
        EXPECT_EQ(config.threads().get(String("cn")).data()[0].index(), 1u);
        EXPECT_NE(fake.log().find("alloc(1,8,4) deviceInfo(1,0,0,-,-1)"), std::string::npos) << fake.log();
        EXPECT_EQ(fake.log().find("alloc(0"), std::string::npos) << fake.log();
    }

    // A reload never generates again.
    CudaConfig reloaded;
    reloaded.read(test::parseJson("true"));
    EXPECT_TRUE(reloaded.threads().isEmpty());
    EXPECT_FALSE(reloaded.isShouldSave());
}
