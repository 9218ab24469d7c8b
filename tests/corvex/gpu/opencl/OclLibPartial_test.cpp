/*
 * A library lacking one required entry point fails `init`, and later calls never retry the load.
 */
#include "corvex/gpu/opencl/OclLib.h"

#include <gtest/gtest.h>

using namespace corvex;

TEST(OclLibPartial, MissingEntryPointFailsTheLoad)
{
    EXPECT_FALSE(OclLib::init(QS_PARTIAL_OPENCL));
    EXPECT_STREQ(OclLib::lastError(), "symbol not found");
    EXPECT_FALSE(OclLib::init(nullptr));
}
