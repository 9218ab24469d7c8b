#include "corvex/gpu/opencl/OclLib.h"

#include "corvex/network/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace corvex;

// Loading happens once per process, so this binary only ever sees a failed load.
TEST(OclLibMissing, FailedLoadIsFinalAndSilent)
{
    test::LogCapture log;
    setenv("QS_OCL_MISSING_DIR", "/nonexistent-folder", 1);

    EXPECT_FALSE(OclLib::init("${QS_OCL_MISSING_DIR}/libOpenCL.so.1"));
    EXPECT_STREQ(OclLib::loader().data(), "/nonexistent-folder/libOpenCL.so.1");
    EXPECT_STRNE(OclLib::lastError(), "");

    // No second attempt, whatever the loader.
    EXPECT_FALSE(OclLib::init(nullptr));
    EXPECT_FALSE(OclLib::init("libOpenCL.so.1"));
    EXPECT_STREQ(OclLib::loader().data(), "/nonexistent-folder/libOpenCL.so.1");

    EXPECT_TRUE(log.plain().empty());
}
