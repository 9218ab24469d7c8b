// Single loop steps whose corner cases the known answers rarely reach.

#include <gtest/gtest.h>

#define CN_IMPL_NAMESPACE cnsteptest
#include "corvex/cryptonight/CnHashImpl.h"

using namespace corvex;
using namespace corvex::cnsteptest;

TEST(CnLoopSteps, Bittube2RoundOfAllOnesLine)
{
    const uint64_t a[2] = {0x0123456789abcdefull, 0xfedcba9876543210ull};
    const Line c = AES_Round_bittube2(Line{~0ull, ~0ull}, a);
    const auto &T = cnaes::kTables.t;
    const uint32_t k0 = uint32_t(a[0]) ^ T[0][0] ^ T[1][0] ^ T[2][0] ^ T[3][0];
    EXPECT_EQ(uint32_t(c.w0), k0);
    // Column 1 sees x0 = k0 in its top byte lookup.
    const uint32_t k1 = uint32_t(a[0] >> 32) ^ T[0][0] ^ T[1][0] ^ T[2][0] ^ T[3][k0 >> 24];
    EXPECT_EQ(uint32_t(c.w0 >> 32), k1);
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
