// Contexts, finaliser hashes, AES building blocks, the integer helpers and CN-R programs.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "CnTestUtil.h"
#include "corvex/cryptonight/CnAes.h"
#include "corvex/cryptonight/CnAlgo.h"
#include "corvex/cryptonight/CnFinal.h"
#include "corvex/cryptonight/CnR.h"

using namespace corvex;
using cntest::fromHex;
using cntest::toHex;

// Three lanes of 0x200000 bytes share one block, and create must point each context at its own
// slice and put each context on a 4096-byte boundary.
TEST(CnCtx, LanesLieBackToBackOnOwnPages)
{
    std::vector<uint8_t> block(3 * 0x200000);
    cryptonight_ctx *ctx[3] = {};
    CnCtx::create(ctx, block.data(), 0x200000, 3);
    for (size_t i = 0; i < 3; ++i) {
        // Lane i starts i * 0x200000 bytes into the block, so lane 2 sits at offset 0x400000.
        EXPECT_EQ(ctx[i]->memory, block.data() + i * 0x200000);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx[i]) % 4096, 0u);
    }
    CnCtx::release(ctx, 3);
    // release leaves the caller's array entries as they were, and the test only compares them and
    // never dereferences them.
    EXPECT_NE(ctx[0], nullptr);  // pointers stay as they were

    cryptonight_ctx *empty[2] = {nullptr, nullptr};
    // A count of zero creates nothing, so the entries keep their null values.
    CnCtx::create(empty, block.data(), 64, 0);
    CnCtx::release(empty, 0);
    EXPECT_EQ(empty[0], nullptr);
    // A null first entry frees nothing, even with a later entry set (a stray pointer here would crash).
    cryptonight_ctx *firstNull[2] = {nullptr, reinterpret_cast<cryptonight_ctx *>(uintptr_t(0x10))};
    CnCtx::release(firstNull, 2);
}

TEST(CnFinal, PublishedDigests)
{
    uint8_t out[32];
    // The digests of the empty input and of one zero byte are checked against fixed answers, and a
    // null pointer with length zero must be accepted.
    blake256_hash(out, nullptr, 0);
    EXPECT_EQ(toHex(out, 32), "716f6e863f744b9ac22c97ec7b76ea5f5908bc5b2f67c61510bfc4751384ea7a");
    const uint8_t zero = 0;
    blake256_hash(out, &zero, 1);
    EXPECT_EQ(toHex(out, 32), "0ce8d4ef4dd7cd8d62dfded9d4edb0a774ae6a41929a74da23109e8f11139c87");
    groestl256_hash(nullptr, 0, out);
    EXPECT_EQ(toHex(out, 32), "1a52d11d550039be16107f9c58db9ebcc417f16f736adb2502567119f0083467");
    // jh_hash reports success as 0, and that is checked before its output is read.
    ASSERT_EQ(jh_hash(256, nullptr, 0, out), 0);
    EXPECT_EQ(toHex(out, 32), "46e64619c18bb0a92a5e87185a47eef83ca747b8fcc8e1412921357e326df434");
}

TEST(CnFinal, OneShotContracts)
{
    uint8_t buf[32];
    for (int i = 0; i < 32; ++i) {
        buf[i] = uint8_t(i * 7);
    }
    uint8_t expected[32];
    blake256_hash(expected, buf, 32);
    // Output and input may be the same buffer: hashing buf onto itself must equal hashing it into
    // a separate array.
    blake256_hash(buf, buf, 32);
    EXPECT_EQ(0, std::memcmp(buf, expected, 32));

    uint8_t out[64];
    std::memset(out, 0xAB, sizeof(out));
    // An unsupported bit size returns 2 and writes nothing, which the surviving 0xAB fill shows.
    EXPECT_EQ(jh_hash(255, buf, 256, out), 2);
    EXPECT_EQ(out[0], 0xAB);
    // With 224 bits exactly 28 bytes are written: out[27] changes and out[28] keeps the fill.
    EXPECT_EQ(jh_hash(224, buf, 256, out), 0);
    EXPECT_NE(out[27], 0xAB);
    EXPECT_EQ(out[28], 0xAB);

    // Skein reads 200 bytes whatever the size; the other entries hash size bytes.
    uint8_t state[200];
    for (int i = 0; i < 200; ++i) {
        state[i] = uint8_t(i);
    }
    uint8_t a[32], b[32];
    finalHashSkein(state, 200, a);
    // Passing 5 instead of 200 gives the same digest, so the Skein entry ignores its size
    // argument.
    finalHashSkein(state, 5, b);
    EXPECT_EQ(0, std::memcmp(a, b, 32));
    finalHashBlake(state, 200, a);
    // Dropping the last byte changes the Blake digest, so this entry honours the size.
    finalHashBlake(state, 199, b);
    EXPECT_NE(0, std::memcmp(a, b, 32));
    // finalHashes is indexed by the low two bits of a selector: 0x04 & 3 = 0 picks Blake and 0xFF
    // & 3 = 3 picks Skein.
    EXPECT_EQ(finalHashes[0x04 & 3], finalHashBlake);
    EXPECT_EQ(finalHashes[0xFF & 3], finalHashSkein);
}

TEST(CnAes, TablesAndKeySchedule)
{
    EXPECT_EQ(cnaes::kSbox.v[0], 0x63);
    EXPECT_EQ(cnaes::kSbox.v[1], 0x7c);
    EXPECT_EQ(cnaes::kSbox.v[0xff], 0x16);
    // Table 1 is table 0 rotated left by one byte: a5 63 63 c6 becomes 63 63 c6 a5.
    EXPECT_EQ(cnaes::kTables.t[0][0], 0xa56363c6u);
    EXPECT_EQ(cnaes::kTables.t[1][0], 0x6363c6a5u);

    // FIPS-197 AES-256 key expansion example: words 8 and 39.
    const auto key = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    // Forty words hold ten four-word round keys, fewer than the 60 words of a full AES-256
    // schedule.
    uint32_t rk[40];
    cnaes::AESExpandKey256(key.data(), rk);
    // Round-key words are compared after a byte swap so they match the big-endian words of
    // FIPS-197, and word 0 is the first four key bytes.
    auto be = [](uint32_t w) { return __builtin_bswap32(w); };
    EXPECT_EQ(be(rk[0]), 0x603deb10u);
    EXPECT_EQ(be(rk[8]), 0x9ba35411u);
    EXPECT_EQ(be(rk[12]), 0xa8b09c1au);
}

TEST(CnAes, RoundFormsAgree)
{
    // A fixed seed keeps the 200 random input and key pairs the same on every run.
    std::mt19937 rng(7);
    for (int n = 0; n < 200; ++n) {
        uint8_t in[16], key[16], plain[16], soft[16], hw[16];
        for (int i = 0; i < 16; ++i) {
            in[i] = uint8_t(rng());
            key[i] = uint8_t(rng());
        }
        cnaes::plainAesRound(in, key, plain);
        cnaes::softAesRoundBlock(in, key, soft);
        // ASSERT stops at the first disagreeing case, so one mismatch does not repeat through all
        // 200 cases.
        ASSERT_EQ(0, std::memcmp(plain, soft, 16));
        // The hardware round is checked only when the CPU reports AES support; otherwise only the
        // two software forms are compared.
        if (cnaes::hasHardwareAes()) {
            cnaes::hwAesRoundBlock(in, key, hw);
            ASSERT_EQ(0, std::memcmp(plain, hw, 16));
        }
    }
}

namespace {
// Reference by binary search over r in [0, 2^33]: with input 0 the target is 2^66 and r = 0
// already squares to it exactly, so it returns 0.
uint64_t plainIntegerSqrt(uint64_t input)
{
    // Largest r with (r + 2^33)^2 <= 2^66 + 4 * input.
    const unsigned __int128 target = ((unsigned __int128)1 << 66) + (unsigned __int128)input * 4;
    uint64_t lo = 0, hi = 1ull << 33;
    while (lo < hi) {
        // mid rounds up so that lo = mid always moves; rounding down would loop forever once hi =
        // lo + 1.
        const uint64_t mid = lo + (hi - lo + 1) / 2;
        // 128-bit arithmetic keeps (mid + 2^33)^2, up to 2^68, from overflowing.
        const unsigned __int128 v = (unsigned __int128)(mid + (1ull << 33)) * (mid + (1ull << 33));
        if (v <= target) {
            lo = mid;
        }
        else {
            hi = mid - 1;
        }
    }
    return lo;
}
} // namespace

TEST(CnMath, SquareRootAndDivision)
{
    EXPECT_EQ(cnIntegerSqrt(0), 0u);
    EXPECT_EQ(cnIntegerSqrt(UINT64_MAX), 3558067407u);
    std::mt19937_64 rng(11);
    for (int n = 0; n < 100000; ++n) {
        // Shifting by n % 64 spreads the inputs over every magnitude from 64 bits down to 1 bit.
        uint64_t v = rng() >> (n % 64);
        ASSERT_EQ(cnIntegerSqrt(v), plainIntegerSqrt(v)) << v;
    }
    // Exact squares and their neighbours are where a double estimate is off by one.
    for (uint64_t r = 1; r < 4000000000ull; r += 99991) {
        const unsigned __int128 sq = (unsigned __int128)(r + (1ull << 33)) * (r + (1ull << 33));
        // input is chosen so that 2^66 + 4 * input lands on or just below the exact square of r +
        // 2^33; for odd r the division by 4 truncates.
        const uint64_t input = uint64_t((sq - ((unsigned __int128)1 << 66)) / 4);
        // uint64_t(-1) wraps, so adding it tests the value one below.
        for (uint64_t d : {uint64_t(0), uint64_t(1), uint64_t(-1)}) {
            ASSERT_EQ(cnIntegerSqrt(input + d), plainIntegerSqrt(input + d));
        }
    }
    EXPECT_EQ(cnDivision(0, 0x80000001u), 0u);
    EXPECT_EQ(cnDivision(UINT64_MAX, 0x80000001u), 0x00000003FFFFFFFCull);
    // The one quotient that does not fit in int64 comes back as INT64_MIN; the next two show
    // truncation toward zero, 7 / -3 = -2 and -7 / -3 = 2.
    EXPECT_EQ(cnHeavyDivide(INT64_MIN, -1), INT64_MIN);
    EXPECT_EQ(cnHeavyDivide(7, -3), -2);
    EXPECT_EQ(cnHeavyDivide(-7, -3), 2);
}

namespace {
// Counts instructions up to the Stop entry, so the program must end in Stop or the loop reads past
// the array.
int programLength(const RandomMathInstruction *p)
{
    int n = 0;
    while (p[n].op != Stop) {
        ++n;
    }
    return n;
}
} // namespace

TEST(CnR, KnownProgramsAndRules)
{
    struct Expected
    {
        uint64_t height;
        int length;
        std::vector<std::array<int, 3>> head;  // op dst src
    };
    const Expected cases[] = {
        {0, 63, {{Mul, 3, 3}, {Rol, 2, 1}, {Rol, 1, 7}, {Mul, 2, 6}, {Mul, 1, 7}, {Add, 1, 8}}},
        {1, 64, {{Xor, 2, 4}, {Sub, 2, 5}, {Mul, 3, 3}, {Xor, 0, 1}, {Mul, 3, 5}, {Mul, 3, 2}}},
        {17, 63, {}},
    };
    for (const auto &c : cases) {
        // One slot beyond the maximum program size holds the Stop terminator.
        RandomMathInstruction p[kRandomMathMaxSize + 1];
        generateRandomMath(p, c.height);
        EXPECT_EQ(programLength(p), c.length) << c.height;
        for (size_t i = 0; i < c.head.size(); ++i) {
            EXPECT_EQ(p[i].op, c.head[i][0]) << c.height << " #" << i;
            EXPECT_EQ(p[i].dst, c.head[i][1]) << c.height << " #" << i;
            EXPECT_EQ(p[i].src, c.head[i][2]) << c.height << " #" << i;
        }
    }
    for (uint64_t h = 1806250; h < 1806300; ++h) {
        RandomMathInstruction p[kRandomMathMaxSize + 1];
        RandomMathInstruction q[kRandomMathMaxSize + 1];
        generateRandomMath(p, h);
        generateRandomMath(q, h);
        const int n = programLength(p);
        ASSERT_GE(n, 60);
        ASSERT_LE(n, 70);
        // i runs to n inclusive so the terminator is compared too; generating twice from one
        // height must give identical programs.
        for (int i = 0; i <= n; ++i) {
            ASSERT_TRUE(p[i].op == q[i].op && p[i].dst == q[i].dst && p[i].src == q[i].src && p[i].imm == q[i].imm);
        }
        bool readsR8 = false;
        for (int i = 0; i < n; ++i) {
            // Destinations stay within registers 0 to 3, while sources may reach register 8, and
            // at least one instruction must read it.
            ASSERT_LT(p[i].dst, 4);
            readsR8 |= p[i].src == 8;
            // Add, Sub and Xor never use one register as both source and destination.
            if (p[i].op == Add || p[i].op == Sub || p[i].op == Xor) {
                ASSERT_NE(p[i].src, p[i].dst);
            }
        }
        ASSERT_TRUE(readsR8) << h;
    }
}

TEST(CnR, Interpreter)
{
    RandomMathInstruction p[4] = {{Ror, 0, 4, 0}, {Rol, 1, 5, 0}, {Add, 2, 6, 10}, {Stop, 0, 0, 0}};
    // Nine registers are given because a source may name register 8.
    uint32_t r[9] = {0x80000001u, 0x80000001u, 5, 7, 33, 32, 100, 8, 9};
    runRandomMath(p, r);
    EXPECT_EQ(r[0], 0xC0000000u);  // rotate by 33 mod 32 = 1
    EXPECT_EQ(r[1], 0x80000001u);  // rotate by 32 leaves it
    // Add sums register 2, register 6 and the immediate: 5 + 100 + 10 = 115.
    EXPECT_EQ(r[2], 115u);
    // Registers not named as destinations, including the rotate amounts in 4 and 5, keep their
    // values.
    EXPECT_EQ(r[3], 7u);
    EXPECT_EQ(r[4], 33u);
    EXPECT_EQ(r[5], 32u);
}
