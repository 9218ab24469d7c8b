// Single loop steps whose corner cases the known answers rarely reach.

#include <gtest/gtest.h>

#define CN_IMPL_NAMESPACE cnsteptest
#include "corvex/cryptonight/CnHashImpl.h"

using namespace corvex;
using namespace corvex::cnsteptest;

// The expected lines come from the written rule of the round (complement, four
// column steps with write-backs into x0..x2), computed in a separate script
// whose round tables are built from the AES S-box (GF(2^8) inverse and affine
// map), not from the tables of this code. An all-ones line complements to
// zero, so its first word is 0x89abcdef ^ 0x63636363.
TEST(CnLoopSteps, Bittube2Round)
{
    const uint64_t a[2] = {0x0123456789abcdefull, 0xfedcba9876543210ull};
    struct Case
    {
        Line in;
        Line out;
    };
    const Case cases[] = {
        {{~0ull, ~0ull}, {0xb177c2e0eac8ae8cull, 0x860068fad3dc7c53ull}},
        {{0x0011223344556677ull, 0x8899aabbccddeeffull}, {0x1e4bf0eb7d97cb42ull, 0x355bdbd8e3962316ull}},
    };
    for (const Case &c : cases) {
        const Line out = AES_Round_bittube2(c.in, a);
        EXPECT_EQ(out.w0, c.out.w0) << std::hex << c.in.w0;
        EXPECT_EQ(out.w1, c.out.w1) << std::hex << c.in.w0;
    }
}

TEST(CnLoopSteps, CcxFirstIterationXorsConstant)
{
    float conc[4] = {0, 0, 0, 0};
    const Line m = ccxTweak(Line{0x0000000500000003ull, 0xfffffff0ffffffffull}, conc);
    EXPECT_EQ(m.w0, 0x0000000500000003ull ^ 0x3FFFFFC03FFFFFC0ull);
    EXPECT_EQ(m.w1, 0xfffffff0ffffffffull ^ 0x3FFFFFC03FFFFFC0ull);
    EXPECT_NE(conc[0], 0.0f);
}

TEST(CnLoopSteps, Byte11ChangesOnlyBitsFourAndFive)
{
    const uint8_t expected[8] = {0x10, 0x00, 0x30, 0x00, 0x10, 0x10, 0x30, 0x10};
    for (uint32_t t = 0; t < 256; ++t) {
        const uint32_t k = ((t >> 3) & 6) | (t & 1);
        EXPECT_EQ(kByte11.v[t], uint32_t(expected[k]) << 24) << t;
    }
}
