/*
 * Checks the KawPow building blocks against fixed expected values. It covers Keccak-f800 over a
 * header-and-nonce state, FNV-1a, the KISS99 generator, and fillMix register seeding. It also
 * covers the merge and math operations over many selectors, and the per-period ProgramInit
 * sequences with the Program's cache, math and DAG steps. A change to any of these functions must
 * keep every listed value.
 */
#include "corvex/gpu/KawPowHash.h"
#include "corvex/gpu/KawPowMath.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace corvex;
using namespace corvex::kawpow;

namespace {

// The header bytes ff ee dd cc ... read as eight little-endian 32-bit words, so 0xCCDDEEFF comes
// first.
const uint32_t kHeaderWords[8] = { 0xCCDDEEFF, 0x8899AABB, 0x44556677, 0x00112233,
                                   0x33221100, 0x77665544, 0xBBAA9988, 0xFFEEDDCC };

} // namespace


TEST(KawPowMath, KeccakF800)
{
    // Words 8 and 9 take the nonce 0x123456789abcdef0, with the low word first.
    uint32_t state[25] = {};
    memcpy(state, kHeaderWords, sizeof(kHeaderWords));
    state[8] = 0x9ABCDEF0;
    state[9] = 0x12345678;
    keccakF800(state);
    const uint32_t first[8] = { 0x464830EE, 0x7BA4D0DD, 0x969E1798, 0xCEC50EB6,
                                0x7872E2EA, 0x597E3634, 0xE380E73D, 0x2F89D1E6 };
    // Only the first 8 words of the 25-word state are compared.
    EXPECT_EQ(memcmp(state, first, sizeof(first)), 0);

    const uint32_t digest[8] = { 0x0598F111, 0x66B48AC5, 0x719CFF10, 0x5F0ACF9D,
                                 0x162FFA18, 0xEF8E7905, 0x21470C77, 0x7D767492 };
    // Second pass: the state is cleared and refilled with the header, the two words later given to
    // fillMix in words 8 and 9, and an 8-word digest in words 10 to 17.
    memset(state, 0, sizeof(state));
    memcpy(state, kHeaderWords, sizeof(kHeaderWords));
    state[8] = 0xDDD0A47B;
    state[9] = 0xEE304846;
    memcpy(state + 10, digest, sizeof(digest));
    keccakF800(state);
    const uint32_t second[8] = { 0x47CD7C5B, 0xD9FDBE2D, 0xAC5C895B, 0xFF67CE8E,
                                 0x6B5AEB0D, 0xE1C6ECD2, 0x003D3862, 0xCE8E72C3 };
    EXPECT_EQ(memcmp(state, second, sizeof(second)), 0);
}


TEST(KawPowMath, FnvAndKiss99)
{
    // The calls chain: each starts from the previous result, so 0xD37EE61A feeds the second and
    // 0xDEDC7AD4 the third.
    EXPECT_EQ(fnv1a(0x811C9DC5, 0xDDD0A47B), 0xD37EE61Au);
    EXPECT_EQ(fnv1a(0xD37EE61A, 0xEE304846), 0xDEDC7AD4u);
    EXPECT_EQ(fnv1a(0xDEDC7AD4, 0), 0xA9155BBCu);

    Kiss99 st{ 362436069, 521288629, 123456789, 380116160 };
    EXPECT_EQ(st.next(), 769445856u);
    EXPECT_EQ(st.next(), 742012328u);
    EXPECT_EQ(st.next(), 2121196314u);
    EXPECT_EQ(st.next(), 2805620942u);
    // Four calls before the loop and 99995 in it make 99999, so the checked value is the 100000th.
    for (int i = 5; i < 100000; ++i) {
        st.next();
    }
    EXPECT_EQ(st.next(), 941074834u);
}


TEST(KawPowMath, FillMixChainsTheSeed)
{
    uint32_t regs[32];
    // The same two seed words with third argument 0 and then 13 give different register sets; only
    // some of the 32 registers are checked.
    fillMix(0xDDD0A47B, 0xEE304846, 0, regs);
    EXPECT_EQ(regs[0], 0x10C02F0Du);
    EXPECT_EQ(regs[1], 0x99891C9Eu);
    EXPECT_EQ(regs[2], 0xC59649A0u);
    EXPECT_EQ(regs[3], 0x43F0394Du);
    EXPECT_EQ(regs[30], 0x955AB27Au);
    EXPECT_EQ(regs[31], 0x6D175B7Eu);

    fillMix(0xDDD0A47B, 0xEE304846, 13, regs);
    EXPECT_EQ(regs[0], 0x4E46D05Du);
    EXPECT_EQ(regs[1], 0x2E77E734u);
    EXPECT_EQ(regs[2], 0x2C479399u);
    EXPECT_EQ(regs[31], 0x3837DDA3u);
}


TEST(KawPowMath, MergeAndMath)
{
    // Each row holds inputs a and b, selector r and the expected result; r is printed in hex on
    // failure.
    const struct { uint32_t a, b, r, result; } merges[] = {
        { 0x3B0BB37D, 0xA0212004, 0x9BD26AB0, 0x3CA34321 },
        { 0x10C02F0D, 0x870FA227, 0xD4F45515, 0x91C1326A },
        { 0x24D2BAE4, 0x0FFB4C9B, 0x7FDBC2F2, 0x2EDDD94C },
        { 0xDA39E821, 0x089C4008, 0x8B6CD8C3, 0x8A81E396 },
    };
    for (const auto &m : merges) {
        EXPECT_EQ(merge(m.a, m.b, m.r), m.result) << std::hex << m.r;
    }

    // Rows with selector 0x3F472A85 return a unchanged in both cases.
    const struct { uint32_t a, b, r, result; } maths[] = {
        { 0x8626BB1F, 0xBBDFBC4E, 0x883E5B49, 0x4206776D }, { 0x3F4BDFAC, 0xD79E414F, 0x36B71236, 0x4C5CB214 },
        { 0x6D175B7E, 0xC4E89D4C, 0x944ECABB, 0x53E9023F }, { 0x2EDDD94C, 0x7E70CB54, 0x3F472A85, 0x2EDDD94C },
        { 0x61AE0E62, 0xE0596B32, 0x3F472A85, 0x61AE0E62 }, { 0x8A81E396, 0x3F4BDFAC, 0xCEC46E67, 0x1E3968A8 },
        { 0x8A81E396, 0x7E70CB54, 0xDBE71FF7, 0x1E3968A8 }, { 0xA7352F36, 0xA0EB7045, 0x59E7B9D8, 0xA0212004 },
        { 0xC89805AF, 0x64291E2F, 0x1BDC84A9, 0xECB91FAF }, { 0x760726D3, 0x79FC6A48, 0xC675CAC5, 0x0FFB4C9B },
        { 0x75551D43, 0x3383BA34, 0x2863AD31, 0x00000003 }, { 0xEA260841, 0xE92C44B7, 0xF83FFE7D, 0x0000001B },
    };
    for (const auto &m : maths) {
        EXPECT_EQ(kawpow::math(m.a, m.b, m.r), m.result) << std::hex << m.r;
    }
    EXPECT_EQ(kawpow::math(0, 0, 9), 64u);   // clz(0) is 32
}


TEST(KawPowMath, ProgramOfSeed600)
{
    const ProgramInit init(600);
    const uint8_t src[32] = { 0x1A, 0x1E, 0x01, 0x13, 0x0B, 0x15, 0x0F, 0x12, 0x03, 0x11, 0x1F, 0x10, 0x1C, 0x04, 0x16, 0x17,
                              0x02, 0x0D, 0x1D, 0x18, 0x0A, 0x0C, 0x05, 0x14, 0x07, 0x08, 0x0E, 0x1B, 0x06, 0x19, 0x09, 0x00 };
    const uint8_t dst[32] = { 0x00, 0x04, 0x1B, 0x1A, 0x0D, 0x0F, 0x11, 0x07, 0x0E, 0x08, 0x09, 0x0C, 0x03, 0x0A, 0x01, 0x0B,
                              0x06, 0x10, 0x1C, 0x1F, 0x02, 0x13, 0x1E, 0x16, 0x1D, 0x05, 0x18, 0x12, 0x19, 0x17, 0x15, 0x14 };
    // Both 32-byte sequences and the four start words must match exactly for 600.
    EXPECT_EQ(memcmp(init.src, src, 32), 0);
    EXPECT_EQ(memcmp(init.dst, dst, 32), 0);
    EXPECT_EQ(init.start.z, 0x6535921Cu);
    EXPECT_EQ(init.start.w, 0x29345B16u);
    EXPECT_EQ(init.start.jsr, 0xC0DD7F78u);
    EXPECT_EQ(init.start.jcong, 0x1165D7EBu);
}


// Period 0 (heights 0 to 2): the sequences and the first and last operations.
TEST(KawPowMath, ProgramOfPeriodZero)
{
    const ProgramInit init(0);
    const uint8_t dst[32] = { 18, 31, 13, 19, 3, 22, 28, 0, 14, 23, 24, 21, 5, 16, 26, 12,
                              20, 4, 27, 11, 10, 8, 7, 1, 9, 17, 25, 6, 29, 15, 2, 30 };
    const uint8_t src[32] = { 29, 8, 31, 4, 1, 18, 11, 27, 24, 17, 7, 30, 26, 25, 9, 16,
                              6, 15, 3, 2, 19, 28, 13, 20, 12, 23, 5, 22, 10, 0, 14, 21 };
    EXPECT_EQ(memcmp(init.dst, dst, 32), 0);
    EXPECT_EQ(memcmp(init.src, src, 32), 0);
    EXPECT_EQ(init.start.z, 0x348E0429u);
    EXPECT_EQ(init.start.w, 0x1109AC5Du);
    EXPECT_EQ(init.start.jsr, 0x413131EDu);
    EXPECT_EQ(init.start.jcong, 0xC0B5787Bu);

    // Cache and math steps take destinations from dst in turn: cache[0] gets dst[0]=18, math[0]
    // dst[1]=31, cache[1] dst[2]=13, math[1] dst[3]=19. Cache sources come from src in order, 29
    // then 8.
    const Program program(0);
    EXPECT_EQ(program.cache[0].src, 29);
    EXPECT_EQ(program.cache[0].dst, 18);
    EXPECT_EQ(program.cache[0].sel, 0xA7FABC53u);
    EXPECT_EQ(program.math[0].dst, 31);
    EXPECT_EQ(program.math[0].sel1, 0x25CA2DD0u);
    EXPECT_EQ(program.math[0].sel2, 0x3E7B6510u);
    EXPECT_EQ(program.math[0].sel1 % 11, 3u);   // min
    // Only the smaller and larger math source are checked, so this test does not fix their order.
    EXPECT_EQ(std::min(program.math[0].src1, program.math[0].src2), 14);
    EXPECT_EQ(std::max(program.math[0].src1, program.math[0].src2), 21);
    EXPECT_EQ(program.cache[1].src, 8);
    EXPECT_EQ(program.cache[1].dst, 13);
    EXPECT_EQ(program.cache[1].sel, 0xBA13C947u);
    EXPECT_EQ(program.math[1].dst, 19);
    EXPECT_EQ(program.math[17].dst, 29);
    EXPECT_EQ(program.math[17].sel1 % 11, 6u);   // and

    const uint8_t dagDst[4] = { 0, 15, 2, 30 };
    for (int i = 0; i < 4; ++i) {
        // dag[0] writes register 0, and the other three DAG steps match the last three entries of
        // dst.
        EXPECT_EQ(program.dag[i].dst, dagDst[i]) << i;
    }
    EXPECT_EQ(program.dag[0].sel, 0xD6A4656Fu);
}
