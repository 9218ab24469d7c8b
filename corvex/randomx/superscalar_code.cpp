/*
 * Turns a SuperscalarProgram into a flat SuperscalarOp array: registers are masked, the shift is
 * pulled out of mod and immediates are widened. The result is then run either once with threaded
 * dispatch or across a batch of register sets. decodeSuperscalar does all per-instruction
 * preparation up front, including the IMUL_RCP reciprocal, so both executors only apply op.imm and
 * op.shift. Both executors rely on decoding having bounded dst, src and type, and neither checks
 * them again.
 */
#include "corvex/randomx/superscalar_code.h"

#include "corvex/randomx/reciprocal.h"

namespace randomx {

namespace {

// No branch is needed for b = 0: (64 - 0) & 63 is 0, so both halves equal a. b must be below 64,
// which decoding ensures by masking.
inline uint64_t rotr(uint64_t a, unsigned b)
{
    return (a >> b) | (a << ((64 - b) & 63));
}

} // namespace

void decodeSuperscalar(const SuperscalarProgram &program, SuperscalarCode &code)
{
    code.size            = program.size;
    code.addressRegister = program.addressRegister;
    for (uint32_t i = 0; i < program.size; ++i) {
        const ProgramInstruction &in = program.instructions[i];
        SuperscalarOp &op            = code.ops[i];
        // SS_COUNT stays within the handler table's SS_COUNT + 1 entries and reaches its nop
        // handler.
        op.type                      = in.opcode < SS_COUNT ? in.opcode : uint8_t(SS_COUNT);   // unknown: no-op
        op.dst                       = in.dst & 7;
        op.src                       = in.src & 7;
        op.shift                     = (in.mod >> 2) & 3;
        op.pad                       = 0;
        switch (in.opcode) {
        case SS_IROR_C:
            op.imm = in.imm32 & 63;
            break;
        case SS_IMUL_RCP:
            // Computed once here instead of on every execution.
            op.imm = reciprocal(in.imm32);
            break;
        default:
            // Register-operand types also receive a sign-extended imm, which their handlers
            // ignore.
            op.imm = uint64_t(int64_t(int32_t(in.imm32)));
            break;
        }
    }
}

// Uses labels-as-values, a GCC/Clang extension: each handler does its work, then jumps straight to
// the next op's handler without a shared switch.
void executeSuperscalarCode(uint64_t (&r)[8], const SuperscalarCode &code)
{
    // Threaded dispatch, one indirect jump per handler.
    static const void *const handlers[SS_COUNT + 1] = {
        &&isub_r, &&ixor_r, &&iadd_rs, &&imul_r, &&iror_c, &&iadd_c, &&ixor_c, &&iadd_c,
        &&ixor_c, &&iadd_c, &&ixor_c, &&imulh_r, &&ismulh_r, &&imul_rcp, &&nop,
    };

    const SuperscalarOp *op        = code.ops;
    const SuperscalarOp *const end = code.ops + code.size;
    // The first dispatch reads op->type, so an empty program must return before it.
    if (op == end) {
        return;
    }

// Advances first and stops at end before dispatching, so no op past the last is read.
#define QS_NEXT()                                                                                  \
    do {                                                                                           \
        if (++op == end) {                                                                         \
            return;                                                                                \
        }                                                                                          \
        goto *handlers[op->type];                                                                  \
    } while (0)

    goto *handlers[op->type];

isub_r:
    r[op->dst] -= r[op->src];
    QS_NEXT();
ixor_r:
    r[op->dst] ^= r[op->src];
    QS_NEXT();
iadd_rs:
    r[op->dst] += r[op->src] << op->shift;
    QS_NEXT();
imul_r:
    r[op->dst] *= r[op->src];
    QS_NEXT();
iror_c:
    r[op->dst] = rotr(r[op->dst], unsigned(op->imm));
    QS_NEXT();
iadd_c:
    r[op->dst] += op->imm;
    QS_NEXT();
ixor_c:
    r[op->dst] ^= op->imm;
    QS_NEXT();
imulh_r:
    r[op->dst] = uint64_t((unsigned __int128)r[op->dst] * r[op->src] >> 64);
    QS_NEXT();
ismulh_r:
    r[op->dst] = uint64_t((__int128)int64_t(r[op->dst]) * int64_t(r[op->src]) >> 64);
    QS_NEXT();
imul_rcp:
    r[op->dst] *= op->imm;
    QS_NEXT();
nop:
    QS_NEXT();

#undef QS_NEXT
}

// r is laid out [register][lane]: each op is applied to every lane before the next op, and each
// lane gets the same result executeSuperscalarCode would give.
void executeSuperscalarBatch(uint64_t (&r)[8][SuperscalarBatch], const SuperscalarCode &code)
{
    constexpr int N = SuperscalarBatch;
    for (uint32_t j = 0; j < code.size; ++j) {
        const SuperscalarOp &op = code.ops[j];
        // dst and src may be the same row; ISUB_R then zeroes each lane, just as the scalar
        // executor does.
        uint64_t *dst           = r[op.dst];
        const uint64_t *src     = r[op.src];
        switch (op.type) {
        case SS_ISUB_R:
            for (int k = 0; k < N; ++k) {
                dst[k] -= src[k];
            }
            break;
        case SS_IXOR_R:
            for (int k = 0; k < N; ++k) {
                dst[k] ^= src[k];
            }
            break;
        case SS_IADD_RS: {
            const unsigned shift = op.shift;
            for (int k = 0; k < N; ++k) {
                dst[k] += src[k] << shift;
            }
            break;
        }
        case SS_IMUL_R:
            for (int k = 0; k < N; ++k) {
                dst[k] *= src[k];
            }
            break;
        case SS_IROR_C: {
            const unsigned b = unsigned(op.imm);
            for (int k = 0; k < N; ++k) {
                dst[k] = rotr(dst[k], b);
            }
            break;
        }
        case SS_IADD_C7:
        case SS_IADD_C8:
        case SS_IADD_C9: {
            const uint64_t imm = op.imm;
            for (int k = 0; k < N; ++k) {
                dst[k] += imm;
            }
            break;
        }
        case SS_IXOR_C7:
        case SS_IXOR_C8:
        case SS_IXOR_C9: {
            const uint64_t imm = op.imm;
            for (int k = 0; k < N; ++k) {
                dst[k] ^= imm;
            }
            break;
        }
        case SS_IMULH_R:
            for (int k = 0; k < N; ++k) {
                dst[k] = uint64_t((unsigned __int128)dst[k] * src[k] >> 64);
            }
            break;
        case SS_ISMULH_R:
            for (int k = 0; k < N; ++k) {
                dst[k] = uint64_t((__int128)int64_t(dst[k]) * int64_t(src[k]) >> 64);
            }
            break;
        case SS_IMUL_RCP: {
            const uint64_t imm = op.imm;
            for (int k = 0; k < N; ++k) {
                dst[k] *= imm;
            }
            break;
        }
        // SS_COUNT, the decoded form of unknown opcodes, does nothing.
        default:
            break;
        }
    }
}

} // namespace randomx
