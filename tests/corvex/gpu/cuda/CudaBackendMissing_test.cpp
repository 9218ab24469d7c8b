// A plug-in that cannot be loaded: the backend says so and stays idle.
#include "corvex/gpu/cuda/CudaMiningBackend.h"

#include <gtest/gtest.h>

#include <string>

#include "CudaTestSupport.h"
#include "corvex/network/LogCapture.h"
#include "corvex/gpu/cuda/CudaConfig.h"

using namespace corvex;

TEST(CudaBackendMissing, DisabledLineWithTheLoadersErrorAtStartAndOnEveryJob)
{
    test::JobHolder holder;
    test::LogCapture log;

    CudaConfig off;
    off.read(test::parseJson("false"));
    // A temporary backend given a disabled config logs only the bare disabled line.
    CudaMiningBackend({ [&]() -> const CudaConfig & { return off; } }, &holder);
    ASSERT_EQ(log.plain().size(), 1u);
    EXPECT_EQ(log.plain()[0], " * CUDA         disabled");

    CudaConfig config;
    config.read(test::parseJson(R"({"enabled":true,"loader":"/nonexistent-folder/libcorvex-cuda.so"})"));
    // The loader path does not exist, so the line carries the path and the loader's error text,
    // and the backend stays disabled.
    CudaMiningBackend backend([&]() -> const CudaConfig & { return config; }, &holder);
    const std::string line = " * CUDA         disabled (/nonexistent-folder/libcorvex-cuda.so: cannot open shared object "
                             "file: No such file or directory)";
    ASSERT_EQ(log.plain().size(), 2u);
    EXPECT_EQ(log.plain()[1], line);
    EXPECT_FALSE(backend.isEnabled());

    const Job job = test::makeJob(Algorithm::CN_1, 1000, "a");
    holder.set(job);
    // Each job given to the disabled backend logs the same line again, so two calls bring the
    // count from 2 to 4.
    backend.setJob(job);
    backend.setJob(job);
    ASSERT_EQ(log.plain().size(), 4u);
    EXPECT_EQ(log.plain()[3], line);
    // No hashrate object exists while the backend is disabled.
    EXPECT_EQ(backend.hashrate(), nullptr);
}
