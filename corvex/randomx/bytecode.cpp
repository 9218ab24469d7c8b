/*
 * Turns decoded program instructions into bytecode records that point straight at their operands,
 * and runs those records one at a time or as a whole program. translateInstruction picks each
 * record's kind from the current variant's cumulative opcode frequencies and tracks, per integer
 * register, the index of its last write, which becomes a conditional branch's target. step and
 * executeBytecode apply the same operations, the second through computed gotos. Register-immediate
 * records point at their own immediate field, so a copied record still reads the original's field.
 */
#include "corvex/randomx/bytecode.h"

#include "corvex/randomx/bytecode_ops.h"
#include "corvex/randomx/reciprocal.h"
#include "corvex/randomx/variant_config.h"

#include <cfenv>
#include <cmath>
#include <cstring>

namespace randomx {

namespace {

using namespace bytecode_ops;

// Source for memory forms whose source and destination registers are equal: the address is then
// the immediate alone under the L3 mask.
const uint64_t zeroConstant = 0;

// IADD_RS adds its immediate only when the destination is this register.
constexpr int RegisterNeedsDisplacement = 5;
// The CBRANCH test window starts at bit cond + ConditionOffset and is ConditionMask wide; ISTORE
// records whose condition field is at least StoreL3Condition use the L3 mask.
constexpr int ConditionOffset           = 8;
constexpr uint32_t ConditionMask        = 0xFF;
constexpr int StoreL3Condition          = 14;
constexpr uint64_t ScaleMask            = 0x80F0000000000000ULL;

inline uint64_t signExtend(uint32_t x)
{
    // Goes through int32_t so the sign is kept: 0xFFFFFFFF becomes 0xFFFFFFFFFFFFFFFF, while
    // 0x7FFFFFFF is unchanged.
    return uint64_t(int64_t(int32_t(x)));
}

inline uint32_t scratchpadAddress(const BytecodeInstruction &ibc)
{
    // The register plus the immediate, truncated to 32 bits and then masked by the record's memory
    // mask.
    return uint32_t(*static_cast<const uint64_t *>(ibc.source) + ibc.immediate) & ibc.memoryMask;
}

inline uint64_t &idst(const BytecodeInstruction &ibc)
{
    // These accessors trust the pointer types chosen by translateInstruction: integer kinds point
    // at uint64_t, float kinds at Vec2d.
    return *static_cast<uint64_t *>(ibc.destination);
}

inline uint64_t isrc(const BytecodeInstruction &ibc)
{
    return *static_cast<const uint64_t *>(ibc.source);
}

inline Vec2d &fdst(const BytecodeInstruction &ibc)
{
    return *static_cast<Vec2d *>(ibc.destination);
}

inline Vec2d fsrc(const BytecodeInstruction &ibc)
{
    return *static_cast<const Vec2d *>(ibc.source);
}

// One record; the switch is shared by the single-step and the program loop so both stay equal.
inline __attribute__((always_inline)) void step(const BytecodeInstruction &ibc, int &pc,
                                                uint8_t *scratchpad, const uint64_t (&eMask)[2])
{
    // Only a taken CBRANCH writes pc, and it writes the target index itself, which is -1 when no
    // register write came before it.
    switch (ibc.type) {
    case BC_IADD_RS:
        idst(ibc) += (isrc(ibc) << ibc.shiftOrTarget.shift) + ibc.immediate;
        break;
    case BC_IADD_M:
        idst(ibc) += load64(scratchpad + scratchpadAddress(ibc));
        break;
    case BC_ISUB_R:
        idst(ibc) -= isrc(ibc);
        break;
    case BC_ISUB_M:
        idst(ibc) -= load64(scratchpad + scratchpadAddress(ibc));
        break;
    case BC_IMUL_R:
        idst(ibc) *= isrc(ibc);
        break;
    case BC_IMUL_M:
        idst(ibc) *= load64(scratchpad + scratchpadAddress(ibc));
        break;
    case BC_IMULH_R:
        idst(ibc) = mulh(idst(ibc), isrc(ibc));
        break;
    case BC_IMULH_M:
        idst(ibc) = mulh(idst(ibc), load64(scratchpad + scratchpadAddress(ibc)));
        break;
    case BC_ISMULH_R:
        idst(ibc) = uint64_t(smulh(int64_t(idst(ibc)), int64_t(isrc(ibc))));
        break;
    case BC_ISMULH_M:
        idst(ibc) = uint64_t(
            smulh(int64_t(idst(ibc)), int64_t(load64(scratchpad + scratchpadAddress(ibc)))));
        break;
    case BC_INEG_R:
        // Two's-complement negation.
        idst(ibc) = ~idst(ibc) + 1;
        break;
    case BC_IXOR_R:
        idst(ibc) ^= isrc(ibc);
        break;
    case BC_IXOR_M:
        idst(ibc) ^= load64(scratchpad + scratchpadAddress(ibc));
        break;
    case BC_IROR_R:
        // Only the low six bits of the source give the rotation count.
        idst(ibc) = rotr(idst(ibc), unsigned(isrc(ibc) & 63));
        break;
    case BC_IROL_R:
        idst(ibc) = rotl(idst(ibc), unsigned(isrc(ibc) & 63));
        break;
    case BC_ISWAP_R: {
        uint64_t &a       = idst(ibc);
        // For ISWAP the source is a register slot that translateInstruction stores as writable, so
        // casting away const writes into that register.
        uint64_t &b       = *static_cast<uint64_t *>(const_cast<void *>(ibc.source));
        const uint64_t t = a;
        a                 = b;
        b                 = t;
        break;
    }
    case BC_FSWAP_R: {
        Vec2d &v = fdst(ibc);
        // Exchanges the two lanes of the vector.
        v        = Vec2d{v[1], v[0]};
        break;
    }
    case BC_FADD_R:
        fdst(ibc) += fsrc(ibc);
        break;
    case BC_FADD_M:
        fdst(ibc) += loadPackedInt(scratchpad + scratchpadAddress(ibc));
        break;
    case BC_FSUB_R:
        fdst(ibc) -= fsrc(ibc);
        break;
    case BC_FSUB_M:
        fdst(ibc) -= loadPackedInt(scratchpad + scratchpadAddress(ibc));
        break;
    case BC_FSCAL_R: {
        const Vec2u m = {ScaleMask, ScaleMask};
        // XORs the ScaleMask bits into both lanes' bit patterns.
        fdst(ibc)     = (Vec2d)((Vec2u)fdst(ibc) ^ m);
        break;
    }
    case BC_FMUL_R:
        fdst(ibc) *= fsrc(ibc);
        break;
    case BC_FDIV_M:
        // The divisor loaded from the scratchpad goes through maskExponentMantissa with eMask
        // before dividing.
        fdst(ibc) /= maskExponentMantissa(loadPackedInt(scratchpad + scratchpadAddress(ibc)), eMask);
        break;
    case BC_FSQRT_R:
        fdst(ibc) = sqrt2(fdst(ibc));
        break;
    case BC_CBRANCH:
        // The branch is taken when the condition window of the updated register is all zero.
        idst(ibc) += ibc.immediate;
        if ((idst(ibc) & ibc.memoryMask) == 0) {
            pc = ibc.shiftOrTarget.target;
        }
        break;
    case BC_CFROUND:
        // The source register, rotated right by the immediate, selects one of four rounding modes
        // with its low two bits.
        setRoundingMode(uint32_t(rotr(isrc(ibc), unsigned(ibc.immediate)) & 3));
        break;
    case BC_ISTORE:
        // The address comes from the destination register plus the immediate, and the source
        // register's value is stored there.
        store64(scratchpad + (uint32_t(idst(ibc) + ibc.immediate) & ibc.memoryMask), isrc(ibc));
        break;
    default:   // NOP
        break;
    }
}

} // namespace

uint64_t mulHigh(uint64_t a, uint64_t b)
{
    return mulh(a, b);
}

int64_t signedMulHigh(int64_t a, int64_t b)
{
    return smulh(a, b);
}

uint64_t rotateRight(uint64_t value, unsigned count)
{
    return rotr(value, count);
}

uint64_t rotateLeft(uint64_t value, unsigned count)
{
    return rotl(value, count);
}

void setRoundingMode(uint32_t mode)
{
    // The index is masked, so any mode value maps onto these four; the mode set is the thread's
    // floating-point environment and outlasts the program until resetRoundingMode.
    static const int modes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    fesetround(modes[mode & 3]);
}

void resetRoundingMode()
{
    fesetround(FE_TONEAREST);
}

void translateInstruction(int32_t (&registerUsage)[8], NativeRegisterFile *nreg,
                          const ProgramInstruction &instr, int i, BytecodeInstruction &ibc)
{
    // Translation depends on currentConfig as it stands at the time of the call.
    const VariantConfig &cfg = currentConfig;
    const unsigned dst       = instr.dst & 7;
    const unsigned src       = instr.src & 7;
    const uint32_t mod       = instr.mod;
    const uint32_t imm32     = instr.imm32;

    // Kind: the cumulative-frequency interval that holds the opcode byte.
    unsigned opcode = instr.opcode;
    unsigned kind   = 0;
    // With frequencies 16 and 7 first, opcode 20 is at least 16, leaving 4 and kind 1, and 4 < 7
    // stops there. An opcode beyond every interval ends at BC_NOP.
    while (kind < BC_NOP && opcode >= cfg.frequency[kind]) {
        opcode -= cfg.frequency[kind];
        ++kind;
    }

    // Every field is reset first because a record is rewritten in place, and kinds that leave a
    // field unset must not keep an older value.
    ibc.destination         = nullptr;
    ibc.source              = nullptr;
    ibc.immediate           = 0;
    ibc.type                = uint16_t(kind);
    ibc.shiftOrTarget.shift = 0;
    ibc.memoryMask          = 0;

    // The two low mod bits pick the address mask that memory forms with distinct registers use.
    const uint32_t memMask = cfg.addressMask[mod & 3];

    switch (kind) {
    case BC_IADD_RS:
        ibc.destination         = &nreg->r[dst];
        ibc.source              = &nreg->r[src];
        // The shift is 0 to 3, taken from mod bits 2 and 3.
        ibc.shiftOrTarget.shift = uint16_t((mod >> 2) & 3);
        ibc.immediate           = dst == RegisterNeedsDisplacement ? signExtend(imm32) : 0;
        // Records the last write to dst, so a later CBRANCH on dst resumes just after this record.
        registerUsage[dst]      = i;
        break;

    case BC_IADD_M:
    case BC_ISUB_M:
    case BC_IMUL_M:
    case BC_IMULH_M:
    case BC_ISMULH_M:
    case BC_IXOR_M:
        ibc.destination = &nreg->r[dst];
        ibc.immediate   = signExtend(imm32);
        if (src != dst) {
            ibc.source     = &nreg->r[src];
            ibc.memoryMask = memMask;
        }
        else {
            // Same register: the zero constant replaces the register, so the immediate alone
            // addresses the whole L3 range.
            ibc.source     = &zeroConstant;
            ibc.memoryMask = cfg.scratchpadL3Mask;
        }
        registerUsage[dst] = i;
        break;

    case BC_ISUB_R:
    case BC_IMUL_R:
    case BC_IXOR_R:
        ibc.destination = &nreg->r[dst];
        if (src != dst) {
            ibc.source = &nreg->r[src];
        }
        else {
            // Same register: the sign-extended immediate, held in the record itself, becomes the
            // operand.
            ibc.immediate = signExtend(imm32);
            ibc.source    = &ibc.immediate;
        }
        registerUsage[dst] = i;
        break;

    case BC_IMULH_R:
    case BC_ISMULH_R:
        ibc.destination    = &nreg->r[dst];
        ibc.source         = &nreg->r[src];
        registerUsage[dst] = i;
        break;

    case BC_IMUL_RCP:
        // Becomes IMUL_R by the reciprocal kept in the immediate, or a NOP for zero and powers of
        // two, so BC_IMUL_RCP never reaches execution; the NOP case leaves registerUsage
        // unchanged.
        if (!isZeroOrPowerOf2(imm32)) {
            ibc.type           = BC_IMUL_R;
            ibc.destination    = &nreg->r[dst];
            ibc.immediate      = reciprocal(imm32);
            ibc.source         = &ibc.immediate;
            registerUsage[dst] = i;
        }
        else {
            ibc.type = BC_NOP;
        }
        break;

    case BC_INEG_R:
        ibc.destination    = &nreg->r[dst];
        registerUsage[dst] = i;
        break;

    case BC_IROR_R:
    case BC_IROL_R:
        ibc.destination = &nreg->r[dst];
        if (src != dst) {
            ibc.source = &nreg->r[src];
        }
        else {
            // The rotation count is taken unsigned, without sign extension.
            ibc.immediate = imm32;
            ibc.source    = &ibc.immediate;
        }
        registerUsage[dst] = i;
        break;

    case BC_ISWAP_R:
        // Swapping a register with itself is a NOP; otherwise both registers count as written.
        if (src != dst) {
            ibc.destination    = &nreg->r[dst];
            ibc.source         = &nreg->r[src];
            registerUsage[dst] = i;
            registerUsage[src] = i;
        }
        else {
            ibc.type = BC_NOP;
        }
        break;

    case BC_FSWAP_R:
        // Destinations 0 to 3 are f registers and 4 to 7 are e registers.
        ibc.destination = dst < 4 ? &nreg->f[dst] : &nreg->e[dst - 4];
        break;

    case BC_FADD_R:
    case BC_FSUB_R:
        ibc.destination = &nreg->f[dst & 3];
        ibc.source      = &nreg->a[src & 3];
        break;

    case BC_FADD_M:
    case BC_FSUB_M:
        ibc.destination = &nreg->f[dst & 3];
        ibc.source      = &nreg->r[src];
        ibc.immediate   = signExtend(imm32);
        ibc.memoryMask  = memMask;
        break;

    case BC_FSCAL_R:
        ibc.destination = &nreg->f[dst & 3];
        break;

    case BC_FMUL_R:
        ibc.destination = &nreg->e[dst & 3];
        ibc.source      = &nreg->a[src & 3];
        break;

    case BC_FDIV_M:
        ibc.destination = &nreg->e[dst & 3];
        ibc.source      = &nreg->r[src];
        ibc.immediate   = signExtend(imm32);
        ibc.memoryMask  = memMask;
        break;

    case BC_FSQRT_R:
        ibc.destination = &nreg->e[dst & 3];
        break;

    case BC_CBRANCH: {
        // The top four mod bits give cond. With cond 3 the shift is 11: the immediate gets bit 11
        // set and bit 10 cleared, and the mask covers bits 11 to 18.
        const int cond           = int(mod >> 4);
        const int shift          = cond + ConditionOffset;
        ibc.destination          = &nreg->r[dst];
        // The target is the last record that wrote dst, or a value set by an earlier branch.
        ibc.shiftOrTarget.target = int16_t(registerUsage[dst]);
        ibc.immediate            = (signExtend(imm32) | (1ULL << shift)) & ~(1ULL << (shift - 1));
        ibc.memoryMask           = ConditionMask << shift;
        // Every register is marked as written here, so no later branch can jump back past this
        // one.
        for (int &usage : registerUsage) {
            usage = i;
        }
        break;
    }

    case BC_CFROUND:
        ibc.source    = &nreg->r[src];
        // The rotation count for CFROUND is kept in 0 to 63.
        ibc.immediate = imm32 & 63;
        break;

    case BC_ISTORE:
        ibc.destination = &nreg->r[dst];
        ibc.source      = &nreg->r[src];
        ibc.immediate   = signExtend(imm32);
        // The condition field of mod picks between the mod-selected mask and the whole L3 range.
        ibc.memoryMask  = (mod >> 4) < StoreL3Condition ? memMask : cfg.scratchpadL3Mask;
        break;

    // Opcodes that ran past every frequency interval, and any unlisted kind, execute as NOPs.
    default:
        ibc.type = BC_NOP;
        break;
    }
}

void executeBytecodeInstruction(const BytecodeInstruction &ibc, int &pc, uint8_t *scratchpad,
                                const uint64_t (&eMask)[2])
{
    step(ibc, pc, scratchpad, eMask);
}

// The handler table is indexed by record type, so its order must follow the type enumeration; the
// static_assert checks only the count.
void executeBytecode(const BytecodeInstruction *code, int count, uint8_t *scratchpad,
                     const uint64_t (&eMask)[2])
{
    // Threaded dispatch: every handler ends with its own indirect jump, which the branch
    // predictor learns per instruction kind. Same semantics as the switch in step().
    static const void *const handlers[] = {
        &&iadd_rs, &&iadd_m, &&isub_r, &&isub_m, &&imul_r, &&imul_m, &&imulh_r, &&imulh_m,
        &&ismulh_r, &&ismulh_m, &&nop, &&ineg_r, &&ixor_r, &&ixor_m, &&iror_r, &&irol_r,
        &&iswap_r, &&fswap_r, &&fadd_r, &&fadd_m, &&fsub_r, &&fsub_m, &&fscal_r, &&fmul_r,
        &&fdiv_m, &&fsqrt_r, &&cbranch, &&cfround, &&istore, &&nop,
    };
    static_assert(sizeof(handlers) / sizeof(handlers[0]) == BC_NOP + 1, "one handler per type");

    // Returns at once on an empty program, since the first dispatch reads the first record.
    if (count <= 0) {
        return;
    }
    const BytecodeInstruction *i         = code;
    const BytecodeInstruction *const end = code + count;

// Advances to the next record and jumps to its handler, returning after the last one.
#define QS_NEXT()                                                                                  \
    do {                                                                                           \
        if (++i == end) {                                                                          \
            return;                                                                                \
        }                                                                                          \
        goto *handlers[i->type];                                                                   \
    } while (0)

    goto *handlers[i->type];

iadd_rs:
    idst(*i) += (isrc(*i) << i->shiftOrTarget.shift) + i->immediate;
    QS_NEXT();
iadd_m:
    idst(*i) += load64(scratchpad + scratchpadAddress(*i));
    QS_NEXT();
isub_r:
    idst(*i) -= isrc(*i);
    QS_NEXT();
isub_m:
    idst(*i) -= load64(scratchpad + scratchpadAddress(*i));
    QS_NEXT();
imul_r:
    idst(*i) *= isrc(*i);
    QS_NEXT();
imul_m:
    idst(*i) *= load64(scratchpad + scratchpadAddress(*i));
    QS_NEXT();
imulh_r:
    idst(*i) = mulh(idst(*i), isrc(*i));
    QS_NEXT();
imulh_m:
    idst(*i) = mulh(idst(*i), load64(scratchpad + scratchpadAddress(*i)));
    QS_NEXT();
ismulh_r:
    idst(*i) = uint64_t(smulh(int64_t(idst(*i)), int64_t(isrc(*i))));
    QS_NEXT();
ismulh_m:
    idst(*i) = uint64_t(smulh(int64_t(idst(*i)), int64_t(load64(scratchpad + scratchpadAddress(*i)))));
    QS_NEXT();
ineg_r:
    idst(*i) = ~idst(*i) + 1;
    QS_NEXT();
ixor_r:
    idst(*i) ^= isrc(*i);
    QS_NEXT();
ixor_m:
    idst(*i) ^= load64(scratchpad + scratchpadAddress(*i));
    QS_NEXT();
iror_r:
    idst(*i) = rotr(idst(*i), unsigned(isrc(*i)));
    QS_NEXT();
irol_r:
    idst(*i) = rotl(idst(*i), unsigned(isrc(*i)));
    QS_NEXT();
iswap_r : {
    uint64_t &a       = idst(*i);
    uint64_t &b       = *static_cast<uint64_t *>(const_cast<void *>(i->source));
    const uint64_t t = a;
    a                 = b;
    b                 = t;
}
    QS_NEXT();
fswap_r : {
    Vec2d &v = fdst(*i);
    v        = Vec2d{v[1], v[0]};
}
    QS_NEXT();
fadd_r:
    fdst(*i) += fsrc(*i);
    QS_NEXT();
fadd_m:
    fdst(*i) += loadPackedInt(scratchpad + scratchpadAddress(*i));
    QS_NEXT();
fsub_r:
    fdst(*i) -= fsrc(*i);
    QS_NEXT();
fsub_m:
    fdst(*i) -= loadPackedInt(scratchpad + scratchpadAddress(*i));
    QS_NEXT();
fscal_r : {
    const Vec2u m = {ScaleMask, ScaleMask};
    fdst(*i)      = (Vec2d)((Vec2u)fdst(*i) ^ m);
}
    QS_NEXT();
fmul_r:
    fdst(*i) *= fsrc(*i);
    QS_NEXT();
fdiv_m:
    fdst(*i) /= maskExponentMantissa(loadPackedInt(scratchpad + scratchpadAddress(*i)), eMask);
    QS_NEXT();
fsqrt_r:
    fdst(*i) = sqrt2(fdst(*i));
    QS_NEXT();
cbranch:
    idst(*i) += i->immediate;
    if ((idst(*i) & i->memoryMask) == 0) {
        // Resume after the target (at 0 for -1); the target lies before this record.
        i = code + (i->shiftOrTarget.target + 1);
        // Dispatches directly here because QS_NEXT would advance i a second time.
        goto *handlers[i->type];
    }
    QS_NEXT();
cfround:
    // This changes the rounding mode of the calling thread, and it persists after the program
    // returns.
    setRoundingMode(uint32_t(rotr(isrc(*i), unsigned(i->immediate)) & 3));
    QS_NEXT();
istore:
    store64(scratchpad + (uint32_t(idst(*i) + i->immediate) & i->memoryMask), isrc(*i));
    QS_NEXT();
nop:
    QS_NEXT();

#undef QS_NEXT
}

} // namespace randomx
