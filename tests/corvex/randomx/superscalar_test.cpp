/*
 * Tests the reciprocal used by the multiply-by-reciprocal instruction, the superscalar program
 * generator, and three executors. Eight programs are generated one after another from a single
 * Blake2 byte generator seeded with a key. The tests then check the generator's structural rules
 * and that the same key always gives the same programs. They also check that the decoded and batch
 * executors reproduce the plain executor register by register. A hand-written program pins down
 * the arithmetic of each operation.
 */
#include "corvex/randomx/blake2_generator.h"
#include "corvex/randomx/reciprocal.h"
#include "corvex/randomx/superscalar.h"
#include "corvex/randomx/superscalar_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

using namespace randomx;

// Each expected value is floor(2^x / d) for x = 63 plus the bit length of d; for d = 3, x is 65
// and 2^65 / 3 is 0xaaaaaaaaaaaaaaaa with remainder 2. A zero divisor yields 0.
TEST(Reciprocal, KnownValues)
{
    struct Case
    {
        uint64_t divisor;
        uint64_t expected;
    };
    const Case cases[] = {
        {3, 0xaaaaaaaaaaaaaaaaULL},          {5, 0xccccccccccccccccULL},
        {7, 0x9249249249249249ULL},          {0x80000001ULL, 0xfffffffe00000003ULL},
        {0xffffffffULL, 0x8000000080000000ULL}, {0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(reciprocal(c.divisor), c.expected) << c.divisor;
    }
}

TEST(Reciprocal, IsLargestQuotientThatFits)
{
    // floor(2^x / d) fits 64 bits, and floor(2^(x+1) / d) would not: the top bit is set.
    std::mt19937 rng(7);
    for (int i = 0; i < 1000; ++i) {
        uint32_t d = rng();
        // Zero and powers of two are left out, as the generator never emits them as divisors.
        if (isZeroOrPowerOf2(d)) {
            continue;
        }
        const uint64_t q = reciprocal(d);
        EXPECT_NE(q >> 63, 0u) << d;
        // 2^x = q * d + remainder with 0 <= remainder < d, for x = 63 + the bit length of d.
        int bits = 0;
        for (uint32_t v = d; v > 0; v >>= 1) {
            ++bits;
        }
        // 128-bit arithmetic is needed because x can reach 95 for a 32-bit divisor.
        const unsigned __int128 p2   = (unsigned __int128)1 << (63 + bits);
        const unsigned __int128 prod = (unsigned __int128)q * d;
        // Together with the next check this gives q·d ≤ 2^x < q·d + d, which holds only for q =
        // floor(2^x / d).
        EXPECT_LE(prod, p2) << d;
        EXPECT_GT(prod + d, p2) << d;
    }
}

namespace {

// A single generator feeds all eight programs in turn, so each program depends on the bytes the
// earlier ones used; the array is value-initialised first.
std::unique_ptr<SuperscalarProgram[]> generateEight(const std::string &key)
{
    std::unique_ptr<SuperscalarProgram[]> programs(new SuperscalarProgram[8]());
    Blake2ByteGenerator gen(key.data(), key.size(), 0);
    for (int i = 0; i < 8; ++i) {
        generateSuperscalar(programs[i], gen);
    }
    return programs;
}

} // namespace

TEST(Superscalar, ProgramsFollowTheGeneratorRules)
{
    int total = 0;
    int muls  = 0;
    // The third key is 32 zero bytes; key.size() passes all of them, where a C-string length would
    // give 0.
    for (const std::string &key : {std::string("test key 000"), std::string("another key"), std::string(32, '\0')}) {
        auto programs = generateEight(key);
        for (int p = 0; p < 8; ++p) {
            const SuperscalarProgram &prog = programs[p];
            ASSERT_GT(prog.size, 0u);
            ASSERT_LE(prog.size, uint32_t(SuperscalarMaxSize));
            ASSERT_GE(prog.addressRegister, 0);
            ASSERT_LT(prog.addressRegister, 8);
            total += int(prog.size);
            muls += prog.mulCount;
            for (uint32_t i = 0; i < prog.size; ++i) {
                const ProgramInstruction &in = prog.instructions[i];
                ASSERT_LT(in.opcode, SS_COUNT);
                ASSERT_LT(in.dst, 8);
                ASSERT_LT(in.src, 8);
                if (in.opcode == SS_IADD_RS) {
                    EXPECT_NE(in.dst, 5);
                }
                // Matches the divisors the reciprocal test skips.
                if (in.opcode == SS_IMUL_RCP) {
                    EXPECT_FALSE(isZeroOrPowerOf2(in.imm32));
                }
                // Rotate counts are taken modulo 64, and a count of 0 would leave the register
                // unchanged.
                if (in.opcode == SS_IROR_C) {
                    EXPECT_NE(in.imm32 & 63, 0u);
                }
                // Every opcode numbered at or below SS_IMUL_R must read a register other than the
                // one it writes.
                if (in.opcode <= SS_IMUL_R) {
                    EXPECT_NE(in.dst, in.src) << superscalarName(in.opcode);
                }
            }
            // The address register has the longest one-cycle dependency chain, lowest index on ties.
            for (int r = 0; r < 8; ++r) {
                // Registers below the chosen one must fall strictly short of the program latency,
                // which forces the lowest index among ties.
                if (r < prog.addressRegister) {
                    EXPECT_LT(prog.asicLatencies[r], prog.asicLatency);
                }
                EXPECT_LE(prog.asicLatencies[r], prog.asicLatency);
            }
        }
    }
    // Published averages: about 450 instructions per program, about a third multiplications.
    const double mean = total / 24.0;
    EXPECT_GT(mean, 400.0);
    EXPECT_LT(mean, 500.0);
    EXPECT_NEAR(double(muls) / total, 0.34, 0.05);
}

TEST(Superscalar, SameKeySamePrograms)
{
    auto a = generateEight("test key 000");
    auto b = generateEight("test key 000");
    auto c = generateEight("test key 001");
    bool differs = false;
    for (int p = 0; p < 8; ++p) {
        ASSERT_EQ(a[p].size, b[p].size);
        EXPECT_EQ(a[p].addressRegister, b[p].addressRegister);
        EXPECT_EQ(0, memcmp(a[p].instructions, b[p].instructions, a[p].size * sizeof(ProgramInstruction)));
        // A single program that differs in size or in its instructions under the other key is
        // enough.
        differs = differs || a[p].size != c[p].size ||
                  memcmp(a[p].instructions, c[p].instructions, a[p].size * sizeof(ProgramInstruction)) != 0;
    }
    EXPECT_TRUE(differs);
}

TEST(Superscalar, DecodedAndBatchExecutorsMatchPlainExecutor)
{
    auto programs = generateEight("decoder check");
    std::mt19937_64 rng(11);
    auto code = std::make_unique<SuperscalarCode>();
    for (int p = 0; p < 8; ++p) {
        // The same SuperscalarCode object is decoded again for each program before that program's
        // rounds.
        decodeSuperscalar(programs[p], *code);
        for (int round = 0; round < 20; ++round) {
            uint64_t a[8];
            uint64_t b[8];
            for (int i = 0; i < 8; ++i) {
                a[i] = b[i] = rng();
            }
            executeSuperscalar(a, programs[p]);
            executeSuperscalarCode(b, *code);
            ASSERT_EQ(0, memcmp(a, b, sizeof(a)));
        }

        // The batch form over 16 register sets equals 16 plain runs.
        uint64_t batch[8][SuperscalarBatch];
        uint64_t single[SuperscalarBatch][8];
        for (int k = 0; k < SuperscalarBatch; ++k) {
            for (int i = 0; i < 8; ++i) {
                batch[i][k] = single[k][i] = rng();
            }
            executeSuperscalar(single[k], programs[p]);
        }
        executeSuperscalarBatch(batch, *code);
        for (int k = 0; k < SuperscalarBatch; ++k) {
            for (int i = 0; i < 8; ++i) {
                ASSERT_EQ(batch[i][k], single[k][i]) << "program " << p << " set " << k << " r" << i;
            }
        }
    }
}

// Register 1 is read by instructions 0, 1 and 6 while it still holds 3; instruction 7 overwrites
// it last.
TEST(Superscalar, ExecutorSemanticsOnHandWrittenProgram)
{
    auto prog = std::make_unique<SuperscalarProgram>();
    auto put  = [&](int i, int op, int dst, int src, int mod, uint32_t imm) {
        prog->instructions[i] = ProgramInstruction{uint8_t(op), uint8_t(dst), uint8_t(src), uint8_t(mod), imm};
    };
    put(0, SS_ISUB_R, 0, 1, 0, 0);          // r0 = 10 - 3 = 7
    // A mod of 12 gives a shift of 3.
    put(1, SS_IADD_RS, 2, 1, 3 << 2, 0);    // r2 = 100 + (3 << 3) = 124
    put(2, SS_IROR_C, 3, 3, 0, 4);          // r3 = ror(0x10, 4) = 1
    // The 32-bit immediate is sign-extended, so 0xFFFFFFFF adds -1.
    put(3, SS_IADD_C8, 4, 4, 0, 0xFFFFFFFF); // r4 = 5 - 1 = 4
    put(4, SS_IXOR_C9, 5, 5, 0, 0x80000000); // r5 = 0 ^ 0xFFFFFFFF80000000
    put(5, SS_IMULH_R, 6, 6, 0, 0);         // r6 = (2^63 * 2^63) >> 64 = 2^62
    put(6, SS_ISMULH_R, 7, 1, 0, 0);        // r7 = (-1 * 3) >> 64 = -1
    put(7, SS_IMUL_RCP, 1, 1, 0, 3);        // r1 = 3 * 0xaaaa...aa
    prog->size = 8;
    uint64_t r[8] = {10, 3, 100, 0x10, 5, 0, 1ULL << 63, ~0ULL};
    executeSuperscalar(r, *prog);
    EXPECT_EQ(r[0], 7u);
    // The product wraps modulo 2^64.
    EXPECT_EQ(r[1], 3 * 0xaaaaaaaaaaaaaaaaULL);
    EXPECT_EQ(r[2], 124u);
    EXPECT_EQ(r[3], 1u);
    EXPECT_EQ(r[4], 4u);
    EXPECT_EQ(r[5], 0xFFFFFFFF80000000ULL);
    EXPECT_EQ(r[6], 1ULL << 62);
    EXPECT_EQ(r[7], ~0ULL);
}
