/*
 * Writes arm64 machine code for RandomX VM programs, and for the superscalar dataset-item routine,
 * into one buffer that starts as a copy of a fixed template. ensureBuffer maps or reuses the
 * buffer and leaves it writable. generateProgram and generateProgramLight emit each instruction
 * through the emitters table into the program area, then patch template words for the masks, the
 * dataset read and the final branch; generateItemRoutine appends the item routine after the
 * template. During one emission, all emitters share codePos, the downward reciprocal store at
 * literalPos, the literal-pool count and regChanged (the CBRANCH targets). Callers must make the
 * buffer executable with enableExecution or getDatasetInitFunc before running it.
 */
#include "corvex/randomx/jit_compiler_a64.h"

#include "corvex/randomx/a64_encoding.h"
#include "corvex/randomx/jit_template_a64.h"
#include "corvex/randomx/reciprocal.h"
#include "corvex/randomx/vm.h"
#include "corvex/runtime/OsMemory.h"

#include <cstring>
#include <stdexcept>

namespace randomx {

using namespace a64;
using namespace jita64;

namespace {

// ADD with an unshifted register, in the three-register form the shared emitters take.
constexpr uint32_t addReg3(uint32_t d, uint32_t n, uint32_t m) { return addReg(d, n, m); }

// Register fields are masked to 0-7 so that they always index IntReg and regChanged within bounds.
inline uint32_t dstOf(const ProgramInstruction &instr) { return instr.dst & 7; }
inline uint32_t srcOf(const ProgramInstruction &instr) { return instr.src & 7; }

// log2 of the scratchpad level a memory operand reads: L1 when the low two bits of mod are
// nonzero, L2 when they are zero.
inline uint32_t log2Level(const ProgramInstruction &instr)
{
    return (instr.mod & 3) != 0 ? currentConfig.log2ScratchpadL1 : currentConfig.log2ScratchpadL2;
}

} // namespace

// Indexed by the OpcodeType that jitInstructionTable maps each opcode to, so this order must match
// that enum.
const JitCompilerA64::Emitter JitCompilerA64::emitters[OpcodeTypeCount] = {
    &JitCompilerA64::emitIADD_RS,  &JitCompilerA64::emitIADD_M,   &JitCompilerA64::emitISUB_R,
    &JitCompilerA64::emitISUB_M,   &JitCompilerA64::emitIMUL_R,   &JitCompilerA64::emitIMUL_M,
    &JitCompilerA64::emitIMULH_R,  &JitCompilerA64::emitIMULH_M,  &JitCompilerA64::emitISMULH_R,
    &JitCompilerA64::emitISMULH_M, &JitCompilerA64::emitIMUL_RCP, &JitCompilerA64::emitINEG_R,
    &JitCompilerA64::emitIXOR_R,   &JitCompilerA64::emitIXOR_M,   &JitCompilerA64::emitIROR_R,
    &JitCompilerA64::emitIROL_R,   &JitCompilerA64::emitISWAP_R,  &JitCompilerA64::emitFSWAP_R,
    &JitCompilerA64::emitFADD_R,   &JitCompilerA64::emitFADD_M,   &JitCompilerA64::emitFSUB_R,
    &JitCompilerA64::emitFSUB_M,   &JitCompilerA64::emitFSCAL_R,  &JitCompilerA64::emitFMUL_R,
    &JitCompilerA64::emitFDIV_M,   &JitCompilerA64::emitFSQRT_R,  &JitCompilerA64::emitCBRANCH,
    &JitCompilerA64::emitCFROUND,  &JitCompilerA64::emitISTORE,   &JitCompilerA64::emitNOP,
};

// Huge pages are used only when they are requested here and also allowed process-wide by
// hugePagesJit.
JitCompilerA64::JitCompilerA64(bool hugePagesRequested, bool /*unused*/)
    : hugePages(hugePagesRequested && hugePagesJit())
{
}

// Unmaps the buffer if one was ever mapped.
JitCompilerA64::~JitCompilerA64()
{
    if (code != nullptr) {
        freePagedMemory(code, codeSize);
    }
}

void JitCompilerA64::reserve()
{
    // Maps the item routine's maximum size, so that later generators find the buffer large enough
    // and only switch it to writable.
    ensureBuffer(TemplateSize + ItemRoutineMaxSize);
}

void JitCompilerA64::ensureBuffer(size_t size)
{
    // A buffer that is already large enough is reused: the template is not copied again, only made
    // writable.
    if (code != nullptr && codeSize >= size) {
        enableWriting();
        return;
    }
    // A smaller buffer is freed before the larger one is mapped, so its generated code is lost.
    if (code != nullptr) {
        freePagedMemory(code, codeSize);
        code     = nullptr;
        codeSize = 0;
    }
    code = static_cast<uint8_t *>(allocExecutableMemory(size, hugePages));
    if (code == nullptr) {
        throw std::runtime_error("Failed to allocate executable memory");
    }
    codeSize = size;
    // Copies the template plus the item prologue; the generators write the program area and the
    // item routine afterwards.
    memcpy(code, templateImage(), TemplateSize + ItemPrologueSize);
}

void JitCompilerA64::enableWriting()
{
    corvex::OsMemory::beginJitWrite(code, codeSize);
}

void JitCompilerA64::enableExecution()
{
    corvex::OsMemory::endJitWrite(code, codeSize);
}

DatasetInitFn JitCompilerA64::getDatasetInitFunc()
{
    // The buffer must be executable before the returned pointer is called.
    enableExecution();
    return reinterpret_cast<DatasetInitFn>(code + DatasetInitPos);
}

void JitCompilerA64::emit(uint32_t instruction)
{
    // memcpy stores the instruction word at codePos in host byte order, and codePos then advances
    // by one 4-byte instruction.
    memcpy(code + codePos, &instruction, 4);
    codePos += 4;
}

void JitCompilerA64::patch(uint32_t pos, uint32_t instruction)
{
    // Overwrites a template word without moving codePos.
    memcpy(code + pos, &instruction, 4);
}

void JitCompilerA64::generateProgram(const ProgramBuffer &program, const ProgramConfiguration &config)
{
    ensureBuffer(TemplateSize);
    generateCommon(program, config, LoopEndPos);
    // The AND keeps bits 6 to log2DatasetBaseSize - 1, giving a 64-byte aligned dataset offset for
    // both patched reads.
    const uint32_t datasetMask = currentConfig.log2DatasetBaseSize - 6;
    patch(PatchMaskMx, andImmW(RegTmp1, RegTmp1, 6, datasetMask));
    patch(PatchMaskMa, andImmW(RegSpMix, RegSpMix, 6, datasetMask));
}

void JitCompilerA64::generateProgramLight(const ProgramBuffer &program, const ProgramConfiguration &config,
                                          uint64_t datasetOffset)
{
    ensureBuffer(TemplateSize);
    generateCommon(program, config, LightReadPos);
    // itemOffset is added as two 12-bit immediates, the second shifted left by 12: 0x12345 becomes
    // +0x345 and +0x12000. Only offsets below 2^24 items are represented.
    const uint64_t itemOffset = datasetOffset / kCacheLineSize;
    patch(PatchLightItem, andImmW(2, RegMxMa, 6, currentConfig.log2DatasetBaseSize - 6));
    patch(PatchLightLow, addImm(2, 2, uint32_t(itemOffset & 0xFFF)));
    patch(PatchLightHigh, addImm(2, 2, uint32_t((itemOffset >> 12) & 0xFFF), true));
}

void JitCompilerA64::generateCommon(const ProgramBuffer &program, const ProgramConfiguration &config, uint32_t exitPos)
{
    // The loop-head masks keep bits 6 to log2ScratchpadL3 - 1, giving 64-byte aligned line offsets
    // within L3.
    const uint32_t lineOnes = currentConfig.log2ScratchpadL3 - 6;
    patch(PatchLoopMask0, andImmW(RegLine0, RegSpMix, 6, lineOnes));
    patch(PatchLoopMask1, andImmW(RegLine1, RegTmp1, 6, lineOnes));

    // The literal pool, the reciprocal store and the CBRANCH targets restart for each program,
    // because the program area is overwritten.
    literalPos   = LiteralPoolPos;
    literalCount = 0;
    // Until a register is written, a CBRANCH on it jumps back to the program start.
    for (uint32_t &changed : regChanged) {
        changed = ProgramStartPos;
    }
    codePos = ProgramStartPos;

    const uint32_t size = currentConfig.programSize;
    for (uint32_t i = 0; i < size; ++i) {
        const ProgramInstruction &instr = program.instructions[i];
        const uint32_t type             = uint32_t(jitInstructionTable[instr.opcode]);
        // A type outside the table's range is emitted as NOP, that is, nothing.
        const Emitter emitter           = emitters[type < OpcodeTypeCount ? type : uint32_t(OpcodeType::NOP)];
        (this->*emitter)(instr);
    }

    // After the last instruction, RegTmp1 holds readReg2 XOR readReg3 for the code at exitPos; a
    // relative branch then jumps there.
    emit(eorRegW(RegTmp1, IntReg[config.readReg2 & 7], IntReg[config.readReg3 & 7]));
    emit(b(int32_t(exitPos) - int32_t(codePos)));
    // The XOR of readReg0 and readReg1 lies in the template ahead of the program area, so it is
    // patched in rather than emitted.
    patch(PatchSpMix, eorReg(RegSpMix, IntReg[config.readReg0 & 7], IntReg[config.readReg1 & 7]));
}

// Large immediate (32 bits, sign-extended to 64) into reg: MOVZ when it fits 16 bits, else a
// literal-pool lane while slots are free, else MOVZ or MOVN of the high half plus MOVK.
void JitCompilerA64::emitMovImmediate(uint32_t reg, uint32_t imm)
{
    const bool negative = int32_t(imm) < 0;
    if (imm <= 0xFFFF) {
        emit(movz(reg, imm));
        return;
    }
    // Slot s is lane s % 4 of vector register s / 4, so the 64 slots span V0-V15; for example,
    // slot 5 is lane 1 of V1. The value is written into the pool bytes, which the template
    // prologue loads.
    if (literalCount < LiteralSlots) {
        const uint32_t slot = literalCount++;
        memcpy(code + LiteralPoolPos + 4 * slot, &imm, 4);
        // Negative values use SMOV to sign-extend into X; other values use UMOV into W, which
        // zeroes the upper half.
        emit(negative ? smovXfromS(reg, slot / 4, slot % 4) : umovWfromS(reg, slot / 4, slot % 4));
        return;
    }
    // MOVN of the inverted high half also sets bits 32-63. For 0xFFFE1234: MOVN gives
    // 0xFFFFFFFFFFFEFFFF, and MOVK of 0x1234 gives 0xFFFFFFFFFFFE1234.
    emit(negative ? movn(reg, (~imm) >> 16, 16) : movz(reg, imm >> 16, 16));
    emit(movk(reg, imm & 0xFFFF));
}

// dst = src + imm, imm a 32-bit value sign-extended to 64 bits.
void JitCompilerA64::emitAddImmediate(uint32_t dst, uint32_t src, uint32_t imm)
{
    // Values above 24 bits, every negative one included, go through RegTmp1 and overwrite it.
    if (imm > 0xFFFFFF) {
        emitMovImmediate(RegTmp1, imm);
        emit(addReg(dst, src, RegTmp1));
    }
    else if ((imm & 0xFFF) == 0) {
        // Example: 0x5000 becomes a single ADD #5, LSL 12.
        emit(addImm(dst, src, imm >> 12, true));
    }
    else if (imm < 0x1000) {
        emit(addImm(dst, src, imm));
    }
    else {
        // Example: 0x123456 becomes ADD #0x456 followed by ADD #0x123, LSL 12.
        emit(addImm(dst, src, imm & 0xFFF));
        emit(addImm(dst, dst, imm >> 12, true));
    }
}

// tmp = (base + imm) masked to the scratchpad level of 2^log2Size bytes, 8-byte aligned.
void JitCompilerA64::emitAddress(uint32_t tmp, uint32_t base, const ProgramInstruction &instr, uint32_t log2Size)
{
    // The immediate is masked to the level before the add. The AND then keeps bits 3 to log2Size -
    // 1, so with log2Size 14 the offset is a multiple of 8 below 16384.
    emitAddImmediate(tmp, base, instr.imm32 & ((1u << log2Size) - 1));
    emit(andImm(tmp, tmp, 3, log2Size - 3));
}

// X20 = the 64-bit scratchpad word of an integer memory operand.
void JitCompilerA64::emitMemoryLoad(const ProgramInstruction &instr)
{
    const uint32_t src = srcOf(instr);
    if (src == dstOf(instr)) {
        // When src equals dst, the address is the immediate alone within L3. It is shifted right
        // by 3 because this load scales its index by 8.
        emitMovImmediate(RegTmp1, (instr.imm32 & currentConfig.scratchpadL3Mask) >> 3);
        emit(ldrReg(RegTmp1, RegScratchpad, RegTmp1, true));
        return;
    }
    emitAddress(RegTmp1, IntReg[src], instr, log2Level(instr));
    emit(ldrReg(RegTmp1, RegScratchpad, RegTmp1));
}

// V28 = the two signed 32-bit words of a floating-point memory operand, as doubles.
void JitCompilerA64::emitFloatLoad(const ProgramInstruction &instr)
{
    emitAddress(RegTmp0, IntReg[srcOf(instr)], instr, log2Level(instr));
    emit(addReg(RegTmp0, RegScratchpad, RegTmp0));
    // LDPSW reads two adjacent 32-bit words, each sign-extended to 64 bits; they become the two
    // lanes of VecTmp, and SCVTF converts both lanes.
    emit(ldpsw(RegTmp0, RegTmp1, RegTmp0));
    emit(insDfromX(VecTmp, 0, RegTmp0));
    emit(insDfromX(VecTmp, 1, RegTmp1));
    emit(scvtfV(VecTmp, VecTmp));
}

void JitCompilerA64::emitRegisterOp(const ProgramInstruction &instr, Encoder op)
{
    const uint32_t xd = IntReg[dstOf(instr)];
    emit(op(xd, xd, IntReg[srcOf(instr)]));
    // Records the position just after the write, which is where a CBRANCH on this register
    // resumes.
    regChanged[dstOf(instr)] = codePos;
}

void JitCompilerA64::emitRegisterOrImmediateOp(const ProgramInstruction &instr, Encoder op)
{
    if (srcOf(instr) != dstOf(instr)) {
        emitRegisterOp(instr, op);
        return;
    }
    const uint32_t xd = IntReg[dstOf(instr)];
    emitMovImmediate(RegTmp1, instr.imm32);
    emit(op(xd, xd, RegTmp1));
    regChanged[dstOf(instr)] = codePos;
}

void JitCompilerA64::emitMemoryOp(const ProgramInstruction &instr, Encoder op)
{
    const uint32_t xd = IntReg[dstOf(instr)];
    emitMemoryLoad(instr);
    emit(op(xd, xd, RegTmp1));
    regChanged[dstOf(instr)] = codePos;
}

void JitCompilerA64::emitFloatOp(uint32_t v, uint32_t source, Encoder op)
{
    emit(op(v, v, source));
}

void JitCompilerA64::emitIADD_RS(const ProgramInstruction &instr)
{
    const uint32_t dst = dstOf(instr);
    const uint32_t xd  = IntReg[dst];
    // The shift (mod >> 2) & 3 scales src by 1, 2, 4 or 8; for example, mod 0x0C adds src * 8.
    emit(addReg(xd, xd, IntReg[srcOf(instr)], (instr.mod >> 2) & 3));
    // Only register 5 also takes the immediate.
    if (dst == 5) {
        emitAddImmediate(xd, xd, instr.imm32);
    }
    regChanged[dst] = codePos;
}

void JitCompilerA64::emitIADD_M(const ProgramInstruction &instr)
{
    emitMemoryOp(instr, addReg3);
}

void JitCompilerA64::emitISUB_R(const ProgramInstruction &instr)
{
    const uint32_t dst = dstOf(instr);
    const uint32_t xd  = IntReg[dst];
    if (srcOf(instr) != dst) {
        emitRegisterOp(instr, subReg);
        return;
    }
    // dst - imm is emitted as dst + (0 - imm): imm 5 gives 0xFFFFFFFB, which emitAddImmediate
    // sign-extends to -5.
    if (instr.imm32 != 0x80000000u) {
        emitAddImmediate(xd, xd, 0u - instr.imm32);
    }
    else {
        // -(-2^31) does not fit 32 bits: subtract the sign-extended immediate instead.
        emitMovImmediate(RegTmp1, instr.imm32);
        emit(subReg(xd, xd, RegTmp1));
    }
    regChanged[dst] = codePos;
}

void JitCompilerA64::emitISUB_M(const ProgramInstruction &instr)
{
    emitMemoryOp(instr, subReg);
}

void JitCompilerA64::emitIMUL_R(const ProgramInstruction &instr)
{
    emitRegisterOrImmediateOp(instr, mul);
}

void JitCompilerA64::emitIMUL_M(const ProgramInstruction &instr)
{
    emitMemoryOp(instr, mul);
}

void JitCompilerA64::emitIMULH_R(const ProgramInstruction &instr)
{
    emitRegisterOp(instr, umulh);
}

void JitCompilerA64::emitIMULH_M(const ProgramInstruction &instr)
{
    emitMemoryOp(instr, umulh);
}

void JitCompilerA64::emitISMULH_R(const ProgramInstruction &instr)
{
    emitRegisterOp(instr, smulh);
}

void JitCompilerA64::emitISMULH_M(const ProgramInstruction &instr)
{
    emitMemoryOp(instr, smulh);
}

void JitCompilerA64::emitIMUL_RCP(const ProgramInstruction &instr)
{
    // A zero or power-of-two immediate emits nothing and stores nothing, leaving dst unchanged.
    if (isZeroOrPowerOf2(instr.imm32)) {
        return;
    }
    const uint32_t xd      = IntReg[dstOf(instr)];
    const uint64_t divisor = reciprocal(instr.imm32);
    // k counts the reciprocals already stored downward from LiteralPoolPos, so the first goes to
    // 16952 with k 0. The first ReciprocalRegisters of them are used from registers; later ones
    // are read by LDR literal at a negative offset from codePos.
    const uint32_t k       = (LiteralPoolPos - literalPos) / 8;
    literalPos -= 8;
    memcpy(code + literalPos, &divisor, 8);
    if (k < ReciprocalRegisters) {
        emit(mul(xd, xd, ReciprocalReg[k]));
    }
    else {
        emit(ldrLiteral(RegTmp1, int32_t(literalPos) - int32_t(codePos)));
        emit(mul(xd, xd, RegTmp1));
    }
    regChanged[dstOf(instr)] = codePos;
}

void JitCompilerA64::emitINEG_R(const ProgramInstruction &instr)
{
    const uint32_t xd = IntReg[dstOf(instr)];
    emit(neg(xd, xd));
    regChanged[dstOf(instr)] = codePos;
}

void JitCompilerA64::emitIXOR_R(const ProgramInstruction &instr)
{
    emitRegisterOrImmediateOp(instr, eorReg);
}

void JitCompilerA64::emitIXOR_M(const ProgramInstruction &instr)
{
    emitMemoryOp(instr, eorReg);
}

void JitCompilerA64::emitIROR_R(const ProgramInstruction &instr)
{
    const uint32_t dst = dstOf(instr);
    if (srcOf(instr) != dst) {
        emitRegisterOp(instr, rorReg);
        return;
    }
    emit(rorImm(IntReg[dst], IntReg[dst], instr.imm32 & 63));
    regChanged[dst] = codePos;
}

void JitCompilerA64::emitIROL_R(const ProgramInstruction &instr)
{
    const uint32_t dst = dstOf(instr);
    const uint32_t xd  = IntReg[dst];
    if (srcOf(instr) != dst) {
        // Rotating left by n is rotating right by -n: the register form negates src, and the
        // immediate form negates the immediate, so imm 3 rotates right by 61.
        emit(neg(RegTmp1, IntReg[srcOf(instr)]));
        emit(rorReg(xd, xd, RegTmp1));
    }
    else {
        emit(rorImm(xd, xd, (0u - instr.imm32) & 63));
    }
    regChanged[dst] = codePos;
}

void JitCompilerA64::emitISWAP_R(const ProgramInstruction &instr)
{
    const uint32_t dst = dstOf(instr);
    const uint32_t src = srcOf(instr);
    // Swapping a register with itself emits nothing and leaves its CBRANCH target unchanged.
    if (src == dst) {
        return;
    }
    emit(movReg(RegTmp1, IntReg[dst]));
    emit(movReg(IntReg[dst], IntReg[src]));
    emit(movReg(IntReg[src], RegTmp1));
    regChanged[dst] = codePos;
    regChanged[src] = codePos;
}

void JitCompilerA64::emitFSWAP_R(const ProgramInstruction &instr)
{
    // Uses all three dst bits, unlike the float arithmetic emitters, which use two. The three INS
    // instructions swap the two 64-bit lanes through VecTmp.
    const uint32_t v = VecF + dstOf(instr);
    emit(insDfromD(VecTmp, 0, v, 1));
    emit(insDfromD(v, 1, v, 0));
    emit(insDfromD(v, 0, VecTmp, 0));
}

void JitCompilerA64::emitFADD_R(const ProgramInstruction &instr)
{
    emitFloatOp(VecF + (instr.dst & 3), VecA + (instr.src & 3), faddV);
}

void JitCompilerA64::emitFADD_M(const ProgramInstruction &instr)
{
    emitFloatLoad(instr);
    emitFloatOp(VecF + (instr.dst & 3), VecTmp, faddV);
}

void JitCompilerA64::emitFSUB_R(const ProgramInstruction &instr)
{
    emitFloatOp(VecF + (instr.dst & 3), VecA + (instr.src & 3), fsubV);
}

void JitCompilerA64::emitFSUB_M(const ProgramInstruction &instr)
{
    emitFloatLoad(instr);
    emitFloatOp(VecF + (instr.dst & 3), VecTmp, fsubV);
}

void JitCompilerA64::emitFSCAL_R(const ProgramInstruction &instr)
{
    // XORs both lanes with the VecScale constant: a bit operation, not a multiply.
    emitFloatOp(VecF + (instr.dst & 3), VecScale, eorV);
}

void JitCompilerA64::emitFMUL_R(const ProgramInstruction &instr)
{
    emitFloatOp(VecE + (instr.dst & 3), VecA + (instr.src & 3), fmulV);
}

void JitCompilerA64::emitFDIV_M(const ProgramInstruction &instr)
{
    const uint32_t e = VecE + (instr.dst & 3);
    emitFloatLoad(instr);
    // The divisor keeps the loaded bits that VecLowMantissa selects and has the VecEMask bits set.
    emit(andV(VecTmp, VecTmp, VecLowMantissa));
    emit(orrV(VecTmp, VecTmp, VecEMask));
    emit(fdivV(e, e, VecTmp));
}

void JitCompilerA64::emitFSQRT_R(const ProgramInstruction &instr)
{
    const uint32_t e = VecE + (instr.dst & 3);
    emit(fsqrtV(e, e));
}

void JitCompilerA64::emitCBRANCH(const ProgramInstruction &instr)
{
    const uint32_t dst   = dstOf(instr);
    const uint32_t xd    = IntReg[dst];
    // mod >> 4 is 0-15, so shift is 8-23. The immediate gets bit shift set and bit shift - 1
    // cleared; mod 0x30, for example, gives shift 11, setting bit 11 and clearing bit 10.
    const uint32_t shift = (instr.mod >> 4) + 8;
    const uint32_t imm   = (instr.imm32 | (1u << shift)) & ~(1u << (shift - 1));
    emitAddImmediate(xd, xd, imm);
    // Tests the 8 bits starting at bit shift. When all are zero, it branches back to just after
    // the last write of dst, or to the program start if dst was never written.
    emit(tstImm(xd, shift, 8));
    emit(bcond(EQ, int32_t(regChanged[dst]) - int32_t(codePos)));
    // Every register's target moves past this branch, so no later CBRANCH jumps back over it.
    for (uint32_t &changed : regChanged) {
        changed = codePos;
    }
}

// The rounding mode goes into FPCR bits 23:22 through the bit-reversed copy in X8: RandomX modes
// 0-3 (nearest, down, up, zero) land as the arm64 encodings 0, 2, 1, 3.
void JitCompilerA64::emitCFROUND(const ProgramInstruction &instr)
{
    // Rotating src right by imm & 63 puts the mode in the low two bits. BFI places them at bits
    // 40-41 of RegFpcr, and RBIT moves those to FPCR bits 23 and 22. Mode 1 sets bit 40, which
    // becomes bit 23, giving RMode 0b10.
    emit(rorImm(RegTmp1, IntReg[srcOf(instr)], instr.imm32 & 63));
    emit(bfi(RegFpcr, RegTmp1, 40, 2));
    emit(rbit(RegTmp1, RegFpcr));
    emit(msrFpcr(RegTmp1));
}

void JitCompilerA64::emitISTORE(const ProgramInstruction &instr)
{
    // When mod >> 4 is 14 or 15 the store may go anywhere in L3; otherwise mod & 3 chooses L1 or
    // L2. The address is based on dst, and src is the value stored.
    const uint32_t log2Size = (instr.mod >> 4) >= 14 ? currentConfig.log2ScratchpadL3 : log2Level(instr);
    emitAddress(RegTmp1, IntReg[dstOf(instr)], instr, log2Size);
    emit(strReg(IntReg[srcOf(instr)], RegScratchpad, RegTmp1));
}

void JitCompilerA64::emitNOP(const ProgramInstruction &) {}

void JitCompilerA64::generateItemRoutine(const SuperscalarProgram *programs)
{
    ensureBuffer(TemplateSize + ItemRoutineMaxSize);
    // V0-V15 belong to the VM program while a light VM calls the routine: no literal pool here.
    literalCount = LiteralSlots;
    // The routine starts right after the template and the item prologue that ensureBuffer copied.
    codePos      = TemplateSize + ItemPrologueSize;

    for (uint32_t p = 0; p < kCacheAccesses; ++p) {
        const SuperscalarProgram &prog = programs[p];
        // The line index is ItemSelector's low log2CacheItems bits, turned into cache memory +
        // index * 64. The line is chosen and prefetched before the program runs, as in
        // computeDatasetItem.
        emit(andImm(ItemLine, ItemSelector, 0, currentConfig.log2CacheItems));
        emit(addReg(ItemLine, ItemCacheMemory, ItemLine, 6));
        emit(prfm(PLDL2STRM, ItemLine));

        // The program's reciprocals, jumped over, in program order.
        uint32_t rcpCount = 0;
        for (uint32_t i = 0; i < prog.size; ++i) {
            rcpCount += prog.instructions[i].opcode == SS_IMUL_RCP ? 1 : 0;
        }
        // Branches over the constants: 4 bytes for the branch plus 8 per reciprocal, so three
        // reciprocals give +28.
        emit(b(int32_t(4 + 8 * rcpCount)));
        uint32_t rcpPos = codePos;
        for (uint32_t i = 0; i < prog.size; ++i) {
            if (prog.instructions[i].opcode == SS_IMUL_RCP) {
                const uint64_t value = reciprocal(prog.instructions[i].imm32);
                memcpy(code + codePos, &value, 8);
                codePos += 8;
            }
        }

        for (uint32_t i = 0; i < prog.size; ++i) {
            const ProgramInstruction &instr = prog.instructions[i];
            if (instr.opcode == SS_IMUL_RCP) {
                // The offset from this LDR back to its constant is negative; rcpPos steps 8 bytes
                // per IMUL_RCP, in the order the constants were stored.
                emit(ldrLiteral(ItemTmp, int32_t(rcpPos) - int32_t(codePos)));
                emit(mul(instr.dst & 7, instr.dst & 7, ItemTmp));
                rcpPos += 8;
            }
            else {
                emitSuperscalar(instr);
            }
        }

        // XORs the 64-byte line into X0-X7 two words at a time.
        for (uint32_t r = 0; r < 8; r += 2) {
            emit(ldp(ItemTmp, ItemTmp + 1, ItemLine, int32_t(8 * r)));
            emit(eorReg(r, r, ItemTmp));
            emit(eorReg(r + 1, r + 1, ItemTmp + 1));
        }
        // The program's address register becomes the selector for the next program.
        emit(movReg(ItemSelector, uint32_t(prog.addressRegister) & 7));
    }

    // The item epilogue is copied from the template image, where it follows the item prologue.
    memcpy(code + codePos, templateImage() + TemplateSize + ItemPrologueSize, ItemEpilogueSize);
    codePos += ItemEpilogueSize;
}

// One superscalar instruction other than IMUL_RCP on r0-r7 = X0-X7.
void JitCompilerA64::emitSuperscalar(const ProgramInstruction &instr)
{
    const uint32_t dst = instr.dst & 7;
    const uint32_t src = instr.src & 7;
    // Opcodes not listed here, IMUL_RCP included, emit nothing; generateItemRoutine handles
    // IMUL_RCP itself.
    switch (instr.opcode) {
    case SS_ISUB_R:
        emit(subReg(dst, dst, src));
        break;
    case SS_IXOR_R:
        emit(eorReg(dst, dst, src));
        break;
    case SS_IADD_RS:
        emit(addReg(dst, dst, src, (instr.mod >> 2) & 3));
        break;
    case SS_IMUL_R:
        emit(mul(dst, dst, src));
        break;
    case SS_IROR_C:
        emit(rorImm(dst, dst, instr.imm32 & 63));
        break;
    case SS_IADD_C7:
    case SS_IADD_C8:
    case SS_IADD_C9:
        emitAddImmediate(dst, dst, instr.imm32);
        break;
    case SS_IXOR_C7:
    case SS_IXOR_C8:
    case SS_IXOR_C9:
        // Because literalCount is full in the item routine, the immediate reaches ItemTmp through
        // MOVZ, or MOVN or MOVZ plus MOVK, never through the literal pool.
        emitMovImmediate(ItemTmp, instr.imm32);
        emit(eorReg(dst, dst, ItemTmp));
        break;
    case SS_IMULH_R:
        emit(umulh(dst, dst, src));
        break;
    case SS_ISMULH_R:
        emit(smulh(dst, dst, src));
        break;
    default:
        break;
    }
}

} // namespace randomx
