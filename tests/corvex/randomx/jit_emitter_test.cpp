// The arm64 JIT's bytes, checked where they cannot run: every emitter and the template are
// disassembled with the aarch64 objdump and compared with the instructions they stand for.

#include "corvex/randomx/jit_compiler_a64.h"
#include "corvex/randomx/jit_template_a64.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/randomx/vm.h"
#include "randomx_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#ifndef QS_AARCH64_OBJDUMP
// Default disassembler command; the build may define another.
#define QS_AARCH64_OBJDUMP "aarch64-linux-gnu-objdump"
#endif

using namespace randomx;
using randomx_test::ins;

namespace {

using Lines = std::vector<std::string>;

// One line per 32-bit word: "mnemonic operands" with single spaces, objdump's comments dropped.
Lines disassemble(const uint8_t *code, uint32_t begin, uint32_t end)
{
    // mkstemp replaces the Xs with a unique name and opens the file, and the bytes [begin, end)
    // are written there for objdump.
    char path[] = "/tmp/jit_emitter_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    // A short write is reported, but disassembly still runs, and the line-count check below then
    // fails too.
    const bool written = write(fd, code + begin, end - begin) == ssize_t(end - begin);
    close(fd);
    EXPECT_TRUE(written);
    // -b binary -m aarch64 reads raw words. --adjust-vma=begin makes printed addresses and branch
    // targets offsets into the whole code buffer, so expectations such as b 0x4340 are absolute
    // positions.
    const std::string command = std::string(QS_AARCH64_OBJDUMP) + " -D -b binary -m aarch64 --adjust-vma=" +
                                std::to_string(begin) + " " + path + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    Lines lines;
    std::string all;
    if (pipe != nullptr) {
        // Captures the text after the address and the 8-hex-digit word; header and blank lines do
        // not match and are skipped.
        static const std::regex row(R"(^\s*[0-9a-f]+:\s+[0-9a-f]{8}\s+(.*)$)");
        char buffer[512];
        while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            all += buffer;
            std::string text(buffer);
            text.erase(text.find_last_not_of("\r\n") + 1);
            std::smatch m;
            if (!std::regex_match(text, m, row)) {
                continue;
            }
            std::string insn = m[1].str();
            // Text after // is objdump's annotation and is dropped, and runs of whitespace
            // collapse to one space so operands compare as the rows write them.
            insn             = insn.substr(0, insn.find("//"));
            insn             = std::regex_replace(insn, std::regex(R"(\s+)"), " ");
            insn.erase(insn.find_last_not_of(' ') + 1);
            lines.push_back(insn);
        }
        pclose(pipe);
    }
    unlink(path);
    // Every 4 bytes must give exactly one line; on a mismatch the full objdump output is printed.
    EXPECT_EQ(lines.size(), (end - begin) / 4) << "objdump (" << QS_AARCH64_OBJDUMP << ") said:\n" << all;
    return lines;
}

Lines tail(const Lines &lines, size_t n)
{
    // Returns the last n lines, or all of them when there are fewer, so rows state only the end of
    // a program's code and the fixed code before it is ignored.
    return n >= lines.size() ? lines : Lines(lines.end() - long(n), lines.end());
}

std::vector<ProgramInstruction> repeat(size_t n, const ProgramInstruction &instr)
{
    return std::vector<ProgramInstruction>(n, instr);
}

// Compiles a program of the given instructions; the rest of the program is IMUL_RCP by 0, which
// emits nothing. Returns the disassembly of the program area without the closing EOR and branch.
struct Compiled
{
    JitCompilerA64 jit{false};
    ProgramConfiguration config{{0, 0}, 1, 3, 4, 7};

    Lines program(const std::vector<ProgramInstruction> &instructions)
    {
        ProgramBuffer buffer{};
        for (uint32_t i = 0; i < currentConfig.programSize; ++i) {
            // Padding with IMUL_RCP by 0 leaves the row's instructions as the last code before the
            // closing words, which tail relies on.
            buffer.instructions[i] = i < instructions.size() ? instructions[i] : ins(OpcodeType::IMUL_RCP, 0, 0, 0, 0);
        }
        jit.generateProgram(buffer, config);
        // The range runs from the program start to 8 bytes before the generated end, which drops
        // the closing EOR and branch.
        return disassemble(jit.getCode(), JitCompilerA64::ProgramStartPos, jit.generatedEnd() - 8);
    }
};

struct Row
{
    const char *name;
    std::vector<ProgramInstruction> program;
    Lines expected;   // the last lines of the program's code
};

class JitEmitters : public ::testing::Test
{
protected:
    void SetUp() override { selectConfig(corvex::Algorithm::RX_0); }
    // Some tests select RX_WOW, and TearDown restores RX_0 so later tests see the default record.
    void TearDown() override { selectConfig(corvex::Algorithm::RX_0); }
};

} // namespace

// Per the rows, an immediate that fits 12 bits, optionally shifted by 12, becomes one or two ADDs;
// 0x1001 gives #0x1 and #0x1, lsl #12. Larger immediates come from a lane of the vector literal
// registers, counting from v0.s[0]. The 64 slots end at v15.s[3], and the 65th immediate takes
// MOVZ or MOVN plus MOVK. The first twelve IMUL_RCP reciprocals sit in registers (x30 first), and
// the 13th is loaded PC-relative. The program starts at 0x1e0, so a CBRANCH after one instruction
// targets 0x1e4.
TEST_F(JitEmitters, EveryProgramEmitterWritesTheInstructionsOfItsRow)
{
    // r0-r7 are x4-x7, x12-x15; f, e, a are v16-v19, v20-v23, v24-v27; L1 = 16 KiB, L2 = 256 KiB,
    // L3 = 2 MiB. Address forms: imm & (size - 1), then AND with size - 8.
    const std::vector<Row> rows = {
        {"IADD_RS", {ins(OpcodeType::IADD_RS, 0, 1, 2 << 2)}, {"add x4, x4, x5, lsl #2"}},
        {"IADD_RS r5 adds the immediate: one ADD for 0x1000", {ins(OpcodeType::IADD_RS, 5, 1, 0, 0x1000)},
         {"add x13, x13, x5", "add x13, x13, #0x1, lsl #12"}},
        {"IADD_RS r5, two ADDs for 0x1001", {ins(OpcodeType::IADD_RS, 5, 1, 0, 0x1001)},
         {"add x13, x13, x5", "add x13, x13, #0x1", "add x13, x13, #0x1, lsl #12"}},
        {"IADD_RS r5, a small immediate", {ins(OpcodeType::IADD_RS, 5, 5, 3 << 2, 0xFFF)},
         {"add x13, x13, x13, lsl #3", "add x13, x13, #0xfff"}},
        {"IADD_RS r5, 0x1000000 through x20", {ins(OpcodeType::IADD_RS, 5, 1, 0, 0x1000000)},
         {"add x13, x13, x5", "mov w20, v0.s[0]", "add x13, x13, x20"}},
        {"IADD_M from L1", {ins(OpcodeType::IADD_M, 0, 1, 1, 0x12345678)},
         {"add x20, x5, #0x678", "add x20, x20, #0x1, lsl #12", "and x20, x20, #0x3ff8", "ldr x20, [x2, x20]",
          "add x4, x4, x20"}},
        {"IADD_M with src = dst: word 0xffff of L3 by MOVZ", {ins(OpcodeType::IADD_M, 0, 0, 0, 0x7FFF8)},
         {"mov x20, #0xffff", "ldr x20, [x2, x20, lsl #3]", "add x4, x4, x20"}},
        {"IADD_M with src = dst: word 0x10000 from a literal", {ins(OpcodeType::IADD_M, 0, 0, 0, 0x80000)},
         {"mov w20, v0.s[0]", "ldr x20, [x2, x20, lsl #3]", "add x4, x4, x20"}},
        {"ISUB_R", {ins(OpcodeType::ISUB_R, 2, 3)}, {"sub x6, x6, x7"}},
        {"ISUB_R with src = dst adds the negated immediate", {ins(OpcodeType::ISUB_R, 2, 2, 0, 5)},
         {"smov x20, v0.s[0]", "add x6, x6, x20"}},
        {"ISUB_R of -2^31 subtracts it", {ins(OpcodeType::ISUB_R, 2, 2, 0, 0x80000000)},
         {"smov x20, v0.s[0]", "sub x6, x6, x20"}},
        {"ISUB_M from L2", {ins(OpcodeType::ISUB_M, 1, 7, 0, 0xFFFFFFFF)},
         {"add x20, x15, #0xfff", "add x20, x20, #0x3f, lsl #12", "and x20, x20, #0x3fff8", "ldr x20, [x2, x20]",
          "sub x5, x5, x20"}},
        {"IMUL_R", {ins(OpcodeType::IMUL_R, 4, 5)}, {"mul x12, x12, x13"}},
        {"IMUL_R with src = dst", {ins(OpcodeType::IMUL_R, 4, 4, 0, 0x1234)}, {"mov x20, #0x1234", "mul x12, x12, x20"}},
        {"IMUL_M", {ins(OpcodeType::IMUL_M, 6, 0, 2, 8)},
         {"add x20, x4, #0x8", "and x20, x20, #0x3ff8", "ldr x20, [x2, x20]", "mul x14, x14, x20"}},
        {"IMULH_R", {ins(OpcodeType::IMULH_R, 7, 7)}, {"umulh x15, x15, x15"}},
        {"IMULH_M", {ins(OpcodeType::IMULH_M, 7, 1, 3)},
         {"add x20, x5, #0x0, lsl #12", "and x20, x20, #0x3ff8", "ldr x20, [x2, x20]", "umulh x15, x15, x20"}},
        {"ISMULH_R", {ins(OpcodeType::ISMULH_R, 3, 0)}, {"smulh x7, x7, x4"}},
        {"ISMULH_M", {ins(OpcodeType::ISMULH_M, 3, 3, 0, 0x10)},
         {"mov x20, #0x2", "ldr x20, [x2, x20, lsl #3]", "smulh x7, x7, x20"}},
        {"IMUL_RCP by 3 uses the first reciprocal register", {ins(OpcodeType::IMUL_RCP, 0, 0, 0, 3)},
         {"mul x4, x4, x30"}},
        {"IMUL_RCP by 0 and by 1024 emit nothing",
         {ins(OpcodeType::INEG_R, 1, 0), ins(OpcodeType::IMUL_RCP, 0, 0, 0, 0), ins(OpcodeType::IMUL_RCP, 0, 0, 0, 1024)},
         {"neg x5, x5"}},
        {"the 13th IMUL_RCP loads its reciprocal PC-relative", repeat(13, ins(OpcodeType::IMUL_RCP, 0, 0, 0, 3)),
         {"mul x4, x4, x22", "mul x4, x4, x21", "mul x4, x4, x11", "mul x4, x4, x0", "ldr x20, 0x41d8",
          "mul x4, x4, x20"}},
        {"INEG_R", {ins(OpcodeType::INEG_R, 4, 0)}, {"neg x12, x12"}},
        {"IXOR_R", {ins(OpcodeType::IXOR_R, 0, 7)}, {"eor x4, x4, x15"}},
        {"IXOR_R with src = dst, negative", {ins(OpcodeType::IXOR_R, 0, 0, 0, 0xFFFFFF00)},
         {"smov x20, v0.s[0]", "eor x4, x4, x20"}},
        {"the 65th large immediate takes MOVZ and MOVK", repeat(65, ins(OpcodeType::IXOR_R, 1, 1, 0, 0x12345678)),
         {"mov w20, v15.s[2]", "eor x5, x5, x20", "mov w20, v15.s[3]", "eor x5, x5, x20", "mov x20, #0x12340000",
          "movk x20, #0x5678", "eor x5, x5, x20"}},
        {"a negative 65th large immediate takes MOVN and MOVK", repeat(65, ins(OpcodeType::IXOR_R, 1, 1, 0, 0x87654321)),
         {"smov x20, v15.s[3]", "eor x5, x5, x20", "mov x20, #0xffffffff8765ffff", "movk x20, #0x4321",
          "eor x5, x5, x20"}},
        {"IXOR_M", {ins(OpcodeType::IXOR_M, 2, 6, 1, 0x40)},
         {"add x20, x14, #0x40", "and x20, x20, #0x3ff8", "ldr x20, [x2, x20]", "eor x6, x6, x20"}},
        {"IROR_R", {ins(OpcodeType::IROR_R, 0, 1)}, {"ror x4, x4, x5"}},
        {"IROR_R with src = dst", {ins(OpcodeType::IROR_R, 0, 0, 0, 0x45)}, {"ror x4, x4, #5"}},
        {"IROL_R", {ins(OpcodeType::IROL_R, 0, 1)}, {"neg x20, x5", "ror x4, x4, x20"}},
        {"IROL_R with src = dst", {ins(OpcodeType::IROL_R, 0, 0, 0, 5)}, {"ror x4, x4, #59"}},
        {"ISWAP_R", {ins(OpcodeType::ISWAP_R, 0, 6)}, {"mov x20, x4", "mov x4, x14", "mov x14, x20"}},
        {"ISWAP_R with equal registers emits nothing", {ins(OpcodeType::INEG_R, 1, 0), ins(OpcodeType::ISWAP_R, 2, 2)},
         {"neg x5, x5"}},
        {"FSWAP_R of e1", {ins(OpcodeType::FSWAP_R, 5, 0)},
         {"mov v28.d[0], v21.d[1]", "mov v21.d[1], v21.d[0]", "mov v21.d[0], v28.d[0]"}},
        {"FADD_R", {ins(OpcodeType::FADD_R, 1, 2)}, {"fadd v17.2d, v17.2d, v26.2d"}},
        {"FADD_M", {ins(OpcodeType::FADD_M, 0, 1, 1, 0x10)},
         {"add x19, x5, #0x10", "and x19, x19, #0x3ff8", "add x19, x2, x19", "ldpsw x19, x20, [x19]",
          "mov v28.d[0], x19", "mov v28.d[1], x20", "scvtf v28.2d, v28.2d", "fadd v16.2d, v16.2d, v28.2d"}},
        {"FSUB_R", {ins(OpcodeType::FSUB_R, 7, 3)}, {"fsub v19.2d, v19.2d, v27.2d"}},
        {"FSUB_M", {ins(OpcodeType::FSUB_M, 2, 0, 0, 0)},
         {"add x19, x4, #0x0, lsl #12", "and x19, x19, #0x3fff8", "add x19, x2, x19", "ldpsw x19, x20, [x19]",
          "mov v28.d[0], x19", "mov v28.d[1], x20", "scvtf v28.2d, v28.2d", "fsub v18.2d, v18.2d, v28.2d"}},
        {"FSCAL_R", {ins(OpcodeType::FSCAL_R, 3, 0)}, {"eor v19.16b, v19.16b, v31.16b"}},
        {"FMUL_R", {ins(OpcodeType::FMUL_R, 6, 1)}, {"fmul v22.2d, v22.2d, v25.2d"}},
        {"FDIV_M", {ins(OpcodeType::FDIV_M, 1, 2, 1, 8)},
         {"add x19, x6, #0x8", "and x19, x19, #0x3ff8", "add x19, x2, x19", "ldpsw x19, x20, [x19]",
          "mov v28.d[0], x19", "mov v28.d[1], x20", "scvtf v28.2d, v28.2d", "and v28.16b, v28.16b, v29.16b",
          "orr v28.16b, v28.16b, v30.16b", "fdiv v21.2d, v21.2d, v28.2d"}},
        {"FSQRT_R", {ins(OpcodeType::FSQRT_R, 4, 0)}, {"fsqrt v20.2d, v20.2d"}},
        {"CBRANCH on a register nothing wrote branches to the program start", {ins(OpcodeType::CBRANCH, 0, 0, 0x00, 0)},
         {"add x4, x4, #0x100", "tst x4, #0xff00", "b.eq 0x1e0"}},
        {"CBRANCH branches to just after the last writer",
         {ins(OpcodeType::INEG_R, 1, 0), ins(OpcodeType::INEG_R, 2, 0), ins(OpcodeType::CBRANCH, 1, 0, 0x30, 0xFFFFFFFF)},
         {"neg x5, x5", "neg x6, x6", "smov x20, v0.s[0]", "add x5, x5, x20", "tst x5, #0x7f800", "b.eq 0x1e4"}},
        {"CFROUND", {ins(OpcodeType::CFROUND, 0, 1, 0, 0x47)},
         {"ror x20, x5, #7", "bfi x8, x20, #40, #2", "rbit x20, x8", "msr fpcr, x20"}},
        {"ISTORE to L3 from mod 0xE0", {ins(OpcodeType::ISTORE, 0, 1, 0xE0, 0x12345678)},
         {"add x20, x4, #0x678", "add x20, x20, #0x145, lsl #12", "and x20, x20, #0x1ffff8", "str x5, [x2, x20]"}},
        {"ISTORE to L1 from mod 0xDF", {ins(OpcodeType::ISTORE, 0, 1, 0xDF, 0x10)},
         {"add x20, x4, #0x10", "and x20, x20, #0x3ff8", "str x5, [x2, x20]"}},
    };
    // One Compiled serves all rows, and each program call regenerates the program area. Traces of
    // the address forms: IADD_M from L1 with 0x12345678 keeps 0x1678, added as #0x678 then #0x1,
    // lsl #12. ISTORE to L3 keeps 0x145678. With src = dst, 0x7FFF8 reads word 0x7FFF8 >> 3 =
    // 0xffff, which fits one MOVZ, while 0x80000 gives 0x10000 and needs a literal. IROL_R by 5
    // becomes ror by 64 - 5 = 59, and IROR_R by 0x45 rotates by 0x45 & 63 = 5.
    Compiled compiled;
    for (const Row &row : rows) {
        const Lines lines = compiled.program(row.program);
        EXPECT_EQ(tail(lines, row.expected.size()), row.expected) << row.name;
    }
}

TEST_F(JitEmitters, ProgramsPatchTheTemplateForTheirVariantAndEndInTheirLoopEnd)
{
    for (corvex::Algorithm::Id id : {corvex::Algorithm::RX_0, corvex::Algorithm::RX_WOW}) {
        selectConfig(id);
        const std::vector<ProgramInstruction> one = {ins(OpcodeType::INEG_R, 0, 0)};
        // The patched line mask of RX_WOW, 0xfffc0, covers half the range of RX_0's 0x1fffc0.
        const std::string line = id == corvex::Algorithm::RX_0 ? "#0x1fffc0" : "#0xfffc0";
        Compiled compiled;
        compiled.program(one);
        const uint8_t *code = compiled.jit.getCode();
        // Offsets 256 to 264 hold the two masking words that are patched per variant.
        EXPECT_EQ(disassemble(code, 256, 264), (Lines{"and w16, w10, " + line, "and w17, w20, " + line})) << id;
        // The single INEG_R sits at 480 (0x1e0), so the closing EOR is at 484 and the branch to
        // the loop end at 488.
        EXPECT_EQ(disassemble(code, 484, 492), (Lines{"eor w20, w12, w15", "b 0x4340"}));
        EXPECT_EQ(disassemble(code, 17228, 17232), Lines{"and w20, w20, #0x7fffffc0"});
        EXPECT_EQ(disassemble(code, 17244, 17248), Lines{"and w10, w10, #0x7fffffc0"});
        EXPECT_EQ(disassemble(code, 17300, 17304), Lines{"eor x10, x5, x7"});

        // The light program reads item (ma / 64) + datasetOffset / 64, here 0x12345.
        ProgramBuffer buffer{};
        for (uint32_t i = 0; i < currentConfig.programSize; ++i) {
            buffer.instructions[i] = i == 0 ? one[0] : ins(OpcodeType::IMUL_RCP, 0, 0, 0, 0);
        }
        compiled.jit.generateProgramLight(buffer, compiled.config, 0x12345 * 64);
        // generateProgramLight rewrites the word at 488 so that it branches to the light read code
        // instead.
        EXPECT_EQ(disassemble(code, 488, 492), Lines{"b 0x4424"});
        // After ma is masked and shifted down by 6, datasetOffset / 64 = 0x12345 is added as
        // #0x345 and then #0x12, lsl #12.
        EXPECT_EQ(disassemble(code, 17472, 17488),
                  (Lines{"and w2, w9, #0x7fffffc0", "lsr x2, x2, #6", "add x2, x2, #0x345", "add x2, x2, #0x12, lsl #12"}));
    }
}

TEST_F(JitEmitters, SuperscalarEmittersWriteTheInstructionsOfTheirRows)
{
    struct SsRow
    {
        const char *name;
        ProgramInstruction instr;
        Lines expected;
    };
    const std::vector<SsRow> rows = {
        {"ISUB_R", {SS_ISUB_R, 1, 2, 0, 0}, {"sub x1, x1, x2"}},
        {"IXOR_R", {SS_IXOR_R, 3, 0, 0, 0}, {"eor x3, x3, x0"}},
        {"IADD_RS", {SS_IADD_RS, 4, 7, 3 << 2, 0}, {"add x4, x4, x7, lsl #3"}},
        {"IMUL_R", {SS_IMUL_R, 6, 5, 0, 0}, {"mul x6, x6, x5"}},
        {"IROR_C", {SS_IROR_C, 2, 0, 0, 0x7F}, {"ror x2, x2, #63"}},
        {"IADD_C7", {SS_IADD_C7, 0, 0, 0, 0x10}, {"add x0, x0, #0x10"}},
        {"IADD_C8, negative: MOVN and MOVK into x20", {SS_IADD_C8, 0, 0, 0, 0xFFFFFFF0},
         {"movn x20, #0x0, lsl #16", "movk x20, #0xfff0", "add x0, x0, x20"}},
        {"IADD_C9", {SS_IADD_C9, 7, 0, 0, 0x12345}, {"add x7, x7, #0x345", "add x7, x7, #0x12, lsl #12"}},
        {"IXOR_C7", {SS_IXOR_C7, 1, 0, 0, 0xBEEF}, {"mov x12, #0xbeef", "eor x1, x1, x12"}},
        {"IXOR_C8", {SS_IXOR_C8, 1, 0, 0, 0x12345678}, {"mov x12, #0x12340000", "movk x12, #0x5678", "eor x1, x1, x12"}},
        {"IXOR_C9, negative", {SS_IXOR_C9, 5, 0, 0, 0x80000001},
         {"mov x12, #0xffffffff8000ffff", "movk x12, #0x1", "eor x5, x5, x12"}},
        {"IMULH_R", {SS_IMULH_R, 2, 2, 0, 0}, {"umulh x2, x2, x2"}},
        {"ISMULH_R", {SS_ISMULH_R, 2, 3, 0, 0}, {"smulh x2, x2, x3"}},
    };
    // Start of the superscalar hash routine: the template followed by the item prologue.
    const uint32_t routine = JitCompilerA64::TemplateSize + JitCompilerA64::ItemPrologueSize;
    const uint32_t emptyProgram = 68;   // the fixed code of a program without instructions
    // Static storage is zero-initialised once. Only programs[0] is filled in, so the other
    // programs stay empty and give only the fixed code.
    static SuperscalarProgram programs[16];
    for (const SsRow &row : rows) {
        programs[0].size            = 1;
        programs[0].addressRegister = 3;
        programs[0].instructions[0] = row.instr;
        JitCompilerA64 jit(false);
        jit.generateSuperscalarHash(programs);
        // The size check at the end shows eight programs are emitted; the seven empty ones after
        // the first are subtracted along with the epilogue.
        const uint32_t programEnd = jit.generatedEnd() - JitCompilerA64::ItemEpilogueSize - 7 * emptyProgram;
        // routine + 16 skips the four-word head (mask, address, prefetch, branch). The last 13
        // words of the program are the line XOR (four LDPs and eight EORs) and the MOV that picks
        // the next address register.
        EXPECT_EQ(disassemble(jit.getCode(), routine + 16, programEnd - 13 * 4), row.expected) << row.name;
    }

    // A reciprocal sits in the program's literals, jumped over; then the fixed line XOR and the
    // next cache-line selector.
    programs[0].instructions[0] = ProgramInstruction{SS_IMUL_RCP, 6, 0, 0, 3};
    JitCompilerA64 jit(false);
    jit.generateSuperscalarHash(programs);
    const Lines lines = disassemble(jit.getCode(), routine, routine + 2 * emptyProgram + 16);
    const Lines head(lines.begin(), lines.begin() + 4);
    // The branch jumps over the 8-byte literal placed after the head, which is why the two
    // disassembled words at indices 4 and 5 are skipped below.
    EXPECT_EQ(head, (Lines{"and x11, x10, #0x3fffff", "add x11, x8, x11, lsl #6", "prfm pldl2strm, [x11]", "b 0x4554"}));
    uint64_t literal;
    memcpy(&literal, jit.getCode() + routine + 16, 8);
    // The literal is the reciprocal of 3 that the following ldr loads into x12.
    EXPECT_EQ(literal, 0xaaaaaaaaaaaaaaaaULL);
    const Lines rest(lines.begin() + 6, lines.begin() + 6 + 15);
    // mov x10, x3 follows from addressRegister = 3.
    EXPECT_EQ(rest, (Lines{"ldr x12, 0x454c", "mul x6, x6, x12", "ldp x12, x13, [x11]", "eor x0, x0, x12", "eor x1, x1, x13",
                           "ldp x12, x13, [x11, #16]", "eor x2, x2, x12", "eor x3, x3, x13", "ldp x12, x13, [x11, #32]",
                           "eor x4, x4, x12", "eor x5, x5, x13", "ldp x12, x13, [x11, #48]", "eor x6, x6, x12",
                           "eor x7, x7, x13", "mov x10, x3"}));
    // The total is eight fixed-size programs, plus 16 bytes for the literal with its ldr and mul,
    // plus the epilogue.
    EXPECT_EQ(jit.generatedEnd(), routine + 8 * emptyProgram + 16 + JitCompilerA64::ItemEpilogueSize);
}

TEST_F(JitEmitters, TemplateCodeDisassemblesWithoutUndefinedWords)
{
    // Prologue, loop head, loop end, light read, dataset-init loop and the item routine's code
    // (the program area, the literals and the item constants are data or empty here).
    const uint8_t *image = jita64::templateImage();
    // The item constants start one word after the template and take 64 bytes, which the third
    // region skips.
    const uint32_t constants = JitCompilerA64::TemplateSize + 4;
    const struct { uint32_t begin, end; } code[] = {
        {0, JitCompilerA64::ProgramStartPos},
        {JitCompilerA64::LoopEndPos, constants},
        {constants + 64, uint32_t(jita64::templateImageSize())},
    };
    // Every word in these regions must decode to a real instruction; objdump prints .inst or
    // undefined for words it cannot decode.
    for (const auto &region : code) {
        for (const std::string &line : disassemble(image, region.begin, region.end)) {
            EXPECT_EQ(line.find(".inst"), std::string::npos) << region.begin << ": " << line;
            EXPECT_EQ(line.find("undefined"), std::string::npos) << region.begin << ": " << line;
        }
    }
    // The item routine opens by storing x0 and x1 in a new 112-byte stack frame.
    EXPECT_EQ(disassemble(image, jita64::itemEntryPos(), jita64::itemEntryPos() + 4), Lines{"stp x0, x1, [sp, #-112]!"});
    // The dataset-init code saves x20 and x30, loads through x0 and then calls 0x44dc.
    EXPECT_EQ(disassemble(image, JitCompilerA64::DatasetInitPos, JitCompilerA64::DatasetInitPos + 12),
              (Lines{"stp x20, x30, [sp, #-16]!", "ldr x0, [x0]", "bl 0x44dc"}));
}
