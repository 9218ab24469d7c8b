/*
 * Checks the bytecode interpreter: how raw program instructions become bytecode records, what
 * single records do to registers, the scratchpad and the rounding mode, and that the threaded loop
 * agrees with the plain loop. Machine holds one register file, a usage table, a 2 MiB scratchpad
 * and an E mask. translate must come before run, and run is given no register file, so the records
 * reach reg through the translation. Each test starts under the RX_0 record and is left in
 * round-to-nearest, since CFROUND changes the thread's floating-point mode.
 */
#include "corvex/randomx/bytecode.h"
#include "corvex/randomx/bytecode_threaded.h"
#include "corvex/randomx/reciprocal.h"
#include "corvex/randomx/variant_config.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace randomx;

namespace {

constexpr corvex::Algorithm::Id RX_0   = corvex::Algorithm::RX_0;
constexpr corvex::Algorithm::Id RX_WOW = corvex::Algorithm::RX_WOW;

// First opcode byte of a type under the current record.
uint8_t opcodeOf(BytecodeType type)
{
    // Opcode bytes are handed out in type order, each type taking frequency[type] consecutive
    // values, so a type's first byte is the sum of the frequencies before it. IADD_RS has 16, so
    // IADD_M starts at 16. The sum reads currentConfig, so it must follow selectConfig.
    unsigned base = 0;
    for (unsigned k = 0; k < type; ++k) {
        base += currentConfig.frequency[k];
    }
    return uint8_t(base);
}

ProgramInstruction ins(BytecodeType type, int dst, int src, int mod = 0, uint32_t imm = 0)
{
    return ProgramInstruction{opcodeOf(type), uint8_t(dst), uint8_t(src), uint8_t(mod), imm};
}

// A small program translated and run once over given registers and scratchpad.
struct Machine
{
    NativeRegisterFile reg{};
    // -1 marks a register no instruction has written yet; translateInstruction stores the index of
    // the last writer, which a later CBRANCH uses as its target.
    int32_t usage[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::vector<BytecodeInstruction> code;
    std::vector<uint8_t> scratchpad = std::vector<uint8_t>(2097152, 0);
    // The FDIV_M check below shows that a loaded divisor keeps its low 56 bits and has this mask
    // ORed in.
    uint64_t eMask[2]               = {0x3000000000000000ULL, 0x3000000000000000ULL};

    void translate(const std::vector<ProgramInstruction> &program)
    {
        // Instructions go through in order with their own index, because the usage table carries
        // writer indices from one instruction to the next.
        code.resize(program.size());
        for (size_t i = 0; i < program.size(); ++i) {
            translateInstruction(usage, &reg, program[i], int(i), code[i]);
        }
    }

    // reg must stay where it was at translate time, since the records refer to it.
    void run() { executeBytecode(code.data(), int(code.size()), scratchpad.data(), eMask); }

    void put64(uint32_t offset, uint64_t v) { memcpy(scratchpad.data() + offset, &v, 8); }
    uint64_t get64(uint32_t offset) const
    {
        uint64_t v;
        memcpy(&v, scratchpad.data() + offset, 8);
        return v;
    }
};

class Interpreter : public ::testing::Test
{
protected:
    // Some tests switch to RX_WOW, so each one starts from RX_0; TearDown puts back the rounding
    // mode a CFROUND may have changed.
    void SetUp() override { selectConfig(RX_0); }
    void TearDown() override { resetRoundingMode(); }
};

} // namespace

TEST_F(Interpreter, OpcodeBytesDecodeByCumulativeFrequency)
{
    struct Case
    {
        uint8_t opcode;
        BytecodeType type;
    };
    // 83 falls in IMUL_RCP's range, but its immediate 0 makes the record a NOP; 239 is the last
    // CFROUND byte and ISTORE runs from 240 to 255.
    const Case cases[] = {{0, BC_IADD_RS}, {15, BC_IADD_RS}, {16, BC_IADD_M}, {83, BC_NOP /* IMUL_RCP, imm 0 */},
                          {114, BC_IROL_R}, {239, BC_CFROUND}, {240, BC_ISTORE}, {255, BC_ISTORE}};
    NativeRegisterFile reg{};
    int32_t usage[8];
    for (const Case &c : cases) {
        BytecodeInstruction ibc;
        translateInstruction(usage, &reg, ProgramInstruction{c.opcode, 1, 2, 0, 0}, 0, ibc);
        EXPECT_EQ(ibc.type, c.type) << int(c.opcode);
    }

    selectConfig(RX_WOW);   // IROL_R has frequency 0 there
    // With a zero frequency the type's range is empty, so none of the 256 bytes may decode to it.
    for (int op = 0; op < 256; ++op) {
        BytecodeInstruction ibc;
        translateInstruction(usage, &reg, ProgramInstruction{uint8_t(op), 1, 2, 0, 0}, 0, ibc);
        EXPECT_NE(ibc.type, BC_IROL_R) << op;
    }
}

TEST_F(Interpreter, TranslationEdgeCases)
{
    NativeRegisterFile reg{};
    struct Case
    {
        const char *what;
        ProgramInstruction instr;
        uint16_t type;
        bool writesUsage;
    };
    // IMUL_RCP by 0, 1 or 2^31 becomes a NOP and leaves the usage table alone; by 3 it becomes
    // IMUL_R with 0xaaaaaaaaaaaaaaaa as its immediate and records instruction 7 as r1's writer.
    // ISWAP_R of a register with itself also becomes a NOP.
    const Case cases[] = {
        {"IMUL_RCP by 0", ins(BC_IMUL_RCP, 1, 0, 0, 0), BC_NOP, false},
        {"IMUL_RCP by 1", ins(BC_IMUL_RCP, 1, 0, 0, 1), BC_NOP, false},
        {"IMUL_RCP by 2^31", ins(BC_IMUL_RCP, 1, 0, 0, 0x80000000), BC_NOP, false},
        {"IMUL_RCP by 3", ins(BC_IMUL_RCP, 1, 0, 0, 3), BC_IMUL_R, true},
        {"ISWAP_R same register", ins(BC_ISWAP_R, 1, 1), BC_NOP, false},
        {"ISWAP_R two registers", ins(BC_ISWAP_R, 1, 2), BC_ISWAP_R, true},
    };
    for (const Case &c : cases) {
        int32_t usage[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        BytecodeInstruction ibc;
        translateInstruction(usage, &reg, c.instr, 7, ibc);
        EXPECT_EQ(ibc.type, c.type) << c.what;
        EXPECT_EQ(usage[1], c.writesUsage ? 7 : -1) << c.what;
        if (c.type == BC_IMUL_R) {
            EXPECT_EQ(ibc.immediate, 0xaaaaaaaaaaaaaaaaULL);
        }
    }

    // A CBRANCH sets every usage entry; a later CBRANCH targets it.
    int32_t usage[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    BytecodeInstruction a, b;
    // CBRANCH at index 4 on r3 with mod 0x20 has no earlier writer, so its target is -1 and
    // execution restarts at record 0. The expectations fit a condition shift of 8 + (mod >> 4) =
    // 10: the mask covers bits 10 to 17, and the immediate gets bit 10 set and bit 9 cleared.
    translateInstruction(usage, &reg, ins(BC_CBRANCH, 3, 0, 0x20, 0), 4, a);
    EXPECT_EQ(a.shiftOrTarget.target, -1);
    EXPECT_EQ(a.memoryMask, 0xFFu << 10);
    EXPECT_EQ(a.immediate, (1ULL << 10));   // bit 10 set, bit 9 cleared
    for (int32_t u : usage) {
        EXPECT_EQ(u, 4);
    }
    // mod 0 gives shift 8, so bit 7 of the sign-extended all-ones immediate is cleared; the first
    // CBRANCH set every usage entry to 4, so this one targets 4.
    translateInstruction(usage, &reg, ins(BC_CBRANCH, 6, 0, 0, 0xFFFFFFFF), 9, b);
    EXPECT_EQ(b.shiftOrTarget.target, 4);
    EXPECT_EQ(b.immediate, ~0ULL & ~(1ULL << 7));
}

TEST_F(Interpreter, IntegerSemantics)
{
    struct Case
    {
        const char *what;
        std::vector<ProgramInstruction> program;
        int reg;
        uint64_t expected;
    };
    // Registers start as r[i] = 0x100 * (i + 1); the scratchpad holds 0x1111 at offset 0x40,
    // 0x2222 at 0x1fff8 (inside L3 only) and 0x3333 at 0x3ff8 (inside L1).
    const Case cases[] = {
        {"IADD_RS adds no immediate below r5", {ins(BC_IADD_RS, 1, 2, 2 << 2, 1000)}, 1, 0x200 + (0x300 << 2)},
        {"IADD_RS adds the immediate to r5", {ins(BC_IADD_RS, 5, 2, 1 << 2, 1000)}, 5, 0x600 + (0x300 << 1) + 1000},
        {"IADD_M with src = dst reads imm under the L3 mask", {ins(BC_IADD_M, 1, 1, 1, 0x1fff8)}, 1, 0x200 + 0x2222},
        {"IADD_M from L1 wraps the address", {ins(BC_IADD_M, 1, 0, 1, 0x3ff8 - 0x100 + 0x10000)}, 1, 0x200 + 0x3333},
        {"ISUB_R with src = dst subtracts the immediate", {ins(BC_ISUB_R, 2, 2, 0, 0xFFFFFFFF)}, 2, 0x301},
        {"IMUL_RCP multiplies by the reciprocal", {ins(BC_IMUL_RCP, 0, 0, 0, 3)}, 0, 0x100 * 0xaaaaaaaaaaaaaaaaULL},
        {"IMULH_R squares with src = dst", {ins(BC_IMULH_R, 7, 7)}, 7, 0},
        {"ISMULH_R of a negative value", {ins(BC_INEG_R, 0, 0), ins(BC_ISMULH_R, 0, 1)}, 0, ~0ULL},
        {"IROR_R with src = dst rotates by imm", {ins(BC_IROR_R, 0, 0, 0, 68)}, 0, 0x10},
        {"IROL_R by a register", {ins(BC_IROL_R, 0, 1)}, 0, 0x100},   // 0x200 & 63 = 0
        {"register bytes count modulo 8", {ins(BC_IXOR_R, 9, 10)}, 1, 0x200 ^ 0x300},
        {"ISWAP_R exchanges", {ins(BC_ISWAP_R, 3, 4)}, 3, 0x500},
    };
    // Traces: IADD_RS with mod 2 << 2 adds r2 shifted by 2, so 0x200 + 0xC00. IADD_M with mod 1
    // reads L1 at (0x100 + imm) & 0x3ff8 = 0x3ff8. ISUB_R's 0xFFFFFFFF is -1 sign-extended, giving
    // 0x300 + 1. ISMULH_R of -0x100 by 0x200 is -0x20000, whose high half is all ones. IROR_R by
    // 68 rotates by 68 & 63 = 4, so 0x100 becomes 0x10. IXOR_R 9, 10 works on r1 and r2.
    for (const Case &c : cases) {
        Machine m;
        for (int i = 0; i < 8; ++i) {
            m.reg.r[i] = 0x100 * uint64_t(i + 1);
        }
        m.put64(0x40, 0x1111);
        m.put64(0x1fff8, 0x2222);
        m.put64(0x3ff8, 0x3333);
        m.translate(c.program);
        m.run();
        EXPECT_EQ(m.reg.r[c.reg], c.expected) << c.what;
    }
}

TEST_F(Interpreter, StoreMasks)
{
    struct Case
    {
        int mod;
        uint32_t expectedOffset;
    };
    // Address 0x1ffff8 + 0: L3 keeps it, L1 (mod & 3 = 3) folds it to 0x3ff8.
    const Case cases[] = {{0xE3, 0x1ffff8}, {0xF3, 0x1ffff8}, {0xDF, 0x3ff8}, {0x00, 0x3fff8}};
    for (const Case &c : cases) {
        Machine m;
        m.reg.r[1] = 0x1ffff8;
        m.reg.r[2] = 0xabcdef;
        m.translate({ins(BC_ISTORE, 1, 2, c.mod, 0)});
        m.run();
        EXPECT_EQ(m.get64(c.expectedOffset), 0xabcdefu) << std::hex << c.mod;
    }
}

TEST_F(Interpreter, BranchWithoutEarlierWriterRestartsAtZero)
{
    Machine m;
    m.reg.r[0] = 0xFF00;   // + 0x100 clears bits 8-15 once: one jump back
    m.reg.r[2] = 5;
    // IADD_RS with mod 0 adds r2 unshifted, and CBRANCH with mod 0 adds 0x100 to r0 and tests bits
    // 8 to 15. Pass one gives r1 = 5 and r0 = 0x10000; those bits are clear, so execution jumps to
    // record 0. Pass two gives r1 = 10 and r0 = 0x10100, and execution falls through.
    m.translate({ins(BC_IADD_RS, 1, 2), ins(BC_CBRANCH, 0, 0, 0, 0)});
    m.run();
    EXPECT_EQ(m.reg.r[1], 10u);
    EXPECT_EQ(m.reg.r[0], 0x10100u);
}

TEST_F(Interpreter, FloatingPointFollowsRoundingMode)
{
    // 2^-60 is far below half an ulp of 1.0, so only rounding toward plus infinity moves 1.0 +
    // 2^-60 off 1.0.
    const double tiny = std::ldexp(1.0, -60);
    struct Case
    {
        uint64_t modeRegister;
        uint32_t rotate;
        double sum;
    };
    // CFROUND takes (r rotated right by imm) & 3.
    const Case cases[] = {
        {0, 0, 1.0},
        {2, 0, std::nextafter(1.0, 2.0)},        // toward plus infinity
        {2ULL << 20, 20, std::nextafter(1.0, 2.0)},
        {3, 0, 1.0},                              // toward zero
    };
    for (const Case &c : cases) {
        Machine m;
        m.reg.f[0] = Vec2d{1.0, -1.0};
        m.reg.a[1] = Vec2d{tiny, tiny};
        m.reg.r[3] = c.modeRegister;
        // The third case reaches mode 2 only after CFROUND rotates r3 right by 20.
        m.translate({ins(BC_CFROUND, 0, 3, 0, c.rotate), ins(BC_FADD_R, 0, 1)});
        m.run();
        EXPECT_EQ(m.reg.f[0][0], c.sum) << c.modeRegister;
        // The mode stays set in the thread after run, so it is reset before the next case.
        resetRoundingMode();
    }

    // FSCAL flips sign and exponent bits; FSQRT and FDIV on the E group; FSWAP swaps lanes.
    Machine m;
    m.reg.f[2] = Vec2d{2.0, -3.0};
    m.reg.e[1] = Vec2d{16.0, 4.0};
    m.reg.e[2] = Vec2d{8.0, 1.0};
    m.reg.r[5] = 0;
    // 0x40: int32 pair (1, 2): lane masks give 2^-255 based values scaled by the E mask.
    int32_t pair[2] = {1, 2};
    memcpy(m.scratchpad.data() + 0x40, pair, 8);
    // Under this mask both loaded values get the exponent of 1.0: 1.0 keeps its bits, and 2.0
    // (0x4000...) loses its top byte and also becomes 1.0. So e2, swapped to {1, 8}, is divided by
    // {1, 1}.
    m.eMask[0] = m.eMask[1] = 0x3FF0000000000000ULL;   // exponent of 1.0
    m.translate({ins(BC_FSCAL_R, 2, 0), ins(BC_FSQRT_R, 1, 0), ins(BC_FSWAP_R, 6, 0), ins(BC_FDIV_M, 2, 5, 1, 0x40)});
    m.run();
    uint64_t bits;
    memcpy(&bits, &m.reg.f[2][0], 8);
    // f2 lane 0 held 2.0 (0x4000000000000000); FSCAL_R XORs it with 0x80F0000000000000, flipping
    // the sign and part of the exponent.
    EXPECT_EQ(bits, 0x4000000000000000ULL ^ 0x80F0000000000000ULL);
    EXPECT_EQ(m.reg.e[1][0], 4.0);
    EXPECT_EQ(m.reg.e[1][1], 2.0);
    // e2 swapped to {1, 8}, then divided by masked (1.0 -> 0x3FF0...|low 56 bits of 1.0, 2.0 likewise).
    double d0, d1;
    uint64_t b0 = (0x3FF0000000000000ULL & 0x00FFFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL;
    uint64_t b1 = (0x4000000000000000ULL & 0x00FFFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL;
    memcpy(&d0, &b0, 8);
    memcpy(&d1, &b1, 8);
    EXPECT_EQ(m.reg.e[2][0], 1.0 / d0);
    EXPECT_EQ(m.reg.e[2][1], 8.0 / d1);
    // No CFROUND ran in this program, so the mode is still the one reset at the end of the loop
    // above.
    EXPECT_EQ(fegetround(), FE_TONEAREST);
}

namespace {

// A dataset stand-in for the program loop: every read XORs a value made from the address.
void fakeDatasetStep(void *context, uint64_t prefetchAddress, uint64_t readAddress, uint64_t (&r)[8])
{
    // context is the log vector. Logging both addresses in call order means the two loops must
    // request the same items in the same order. The XOR depends on the address and the register
    // index, so a wrong read address also shows up in the registers.
    auto &log = *static_cast<std::vector<uint64_t> *>(context);
    log.push_back(prefetchAddress);
    log.push_back(readAddress);
    for (int i = 0; i < 8; ++i) {
        r[i] ^= readAddress * 0x9E3779B97F4A7C15ULL + uint64_t(i);
    }
}

struct LoopRun
{
    NativeRegisterFile reg;
    std::vector<uint8_t> scratchpad;
    std::vector<uint64_t> datasetLog;
    uint32_t mx, ma;
    int roundingMode;
};

} // namespace

// Random programs through the threaded form and through the plain loop of single records: the
// registers, the scratchpad, the dataset addresses and the rounding mode left behind must agree.
TEST_F(Interpreter, ThreadedLoopMatchesThePlainLoop)
{
    for (corvex::Algorithm::Id variant : {RX_0, RX_WOW}) {
        selectConfig(variant);
        // Seeded from the variant, so both loops and every rerun see the same programs, registers
        // and scratchpad.
        std::mt19937_64 rng(uint64_t(variant) + 11);
        for (int program = 0; program < 24; ++program) {
            std::vector<ProgramInstruction> instructions(currentConfig.programSize);
            for (ProgramInstruction &p : instructions) {
                const uint64_t bits = rng();
                // Each instruction takes sizeof(p) bytes of one 64-bit draw, so any opcode byte,
                // register byte, mod and immediate can occur.
                memcpy(&p, &bits, sizeof(p));
            }
            NativeRegisterFile start{};
            for (int i = 0; i < 8; ++i) {
                start.r[i] = rng();
            }
            for (int i = 0; i < 4; ++i) {
                start.a[i] = Vec2d{double(rng() >> 11) + 1.0, double(rng() >> 40) + 1.0};
            }
            std::vector<uint8_t> pad(currentConfig.scratchpadL3);
            for (size_t i = 0; i < pad.size(); i += 8) {
                const uint64_t v = rng();
                memcpy(pad.data() + i, &v, 8);
            }
            const uint64_t eMask[2] = {0x3A0000000012345ULL | (rng() & 0x3FFFFF), 0x3B00000000ABCDEULL};
            // One register from each of the pairs {0,1}, {2,3}, {4,5} and {6,7}.
            const uint32_t readReg[4] = {uint32_t(rng() % 2), uint32_t(2 + rng() % 2), uint32_t(4 + rng() % 2),
                                         uint32_t(6 + rng() % 2)};
            // ma has bit 31 and its low six bits cleared: a multiple of 64 below 2^31.
            const uint32_t mx = uint32_t(rng()), ma = uint32_t(rng()) & 0x7FFFFFC0;

            auto runOnce = [&](bool threaded) {
                // start and pad are copied into each run, so the plain and threaded runs begin
                // from identical state.
                LoopRun run{start, pad, {}, 0, 0, 0};
                int32_t usage[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
                std::vector<BytecodeInstruction> code(instructions.size());
                for (size_t i = 0; i < instructions.size(); ++i) {
                    translateInstruction(usage, &run.reg, instructions[i], int(i), code[i]);
                }
                ProgramLoop loop{run.scratchpad.data(), {eMask[0], eMask[1]}, {readReg[0], readReg[1], readReg[2], readReg[3]},
                                 currentConfig.scratchpadL3Mask64, 64, mx, ma, 0x1000, fakeDatasetStep, &run.datasetLog};
                // Both runs begin in round-to-nearest, whatever an earlier run left.
                resetRoundingMode();
                if (threaded) {
                    // One entry more than the records is reserved for threadBytecode's output.
                    std::vector<ThreadedInstruction> fast(code.size() + 1);
                    threadBytecode(code.data(), int(code.size()), &run.reg, fast.data());
                    runThreadedLoop(fast.data(), run.reg, loop);
                }
                else {
                    runBytecodeLoop(code.data(), int(code.size()), run.reg, loop);
                }
                // The mode is read before the reset, so a difference in the last CFROUND between
                // the loops is caught.
                run.roundingMode = fegetround();
                run.mx           = loop.mx;
                run.ma           = loop.ma;
                resetRoundingMode();
                return run;
            };
            const LoopRun plain = runOnce(false);
            const LoopRun fast  = runOnce(true);
            SCOPED_TRACE(testing::Message() << "variant " << variant << " program " << program);
            EXPECT_EQ(0, memcmp(plain.reg.r, fast.reg.r, sizeof(plain.reg.r)));
            EXPECT_EQ(0, memcmp(plain.reg.f, fast.reg.f, sizeof(plain.reg.f)));
            EXPECT_EQ(0, memcmp(plain.reg.e, fast.reg.e, sizeof(plain.reg.e)));
            EXPECT_TRUE(plain.scratchpad == fast.scratchpad);
            EXPECT_EQ(plain.datasetLog, fast.datasetLog);
            EXPECT_EQ(plain.mx, fast.mx);
            EXPECT_EQ(plain.ma, fast.ma);
            EXPECT_EQ(plain.roundingMode, fast.roundingMode);
        }
    }
}
