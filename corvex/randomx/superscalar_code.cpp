#include "corvex/randomx/superscalar_code.h"

#include "corvex/randomx/reciprocal.h"

namespace randomx {

namespace {

inline uint64_t rotr(uint64_t a, unsigned b)
{
    return b == 0 ? a : (a >> b) | (a << (64 - b));
}

} // namespace

void decodeSuperscalar(const SuperscalarProgram &program, SuperscalarCode &code)
{
    code.size            = program.size;
    code.addressRegister = program.addressRegister;
    for (uint32_t i = 0; i < program.size; ++i) {
        const ProgramInstruction &in = program.instructions[i];
        SuperscalarOp &op            = code.ops[i];
        op.type                      = in.opcode;
        op.dst                       = in.dst & 7;
        op.src                       = in.src & 7;
        op.shift                     = (in.mod >> 2) & 3;
        op.pad                       = 0;
        switch (in.opcode) {
        case SS_IROR_C:
            op.imm = in.imm32 & 63;
            break;
        case SS_IMUL_RCP:
            op.imm = reciprocal(in.imm32);
            break;
        default:
            op.imm = uint64_t(int64_t(int32_t(in.imm32)));
            break;
        }
    }
}

void executeSuperscalarCode(uint64_t (&r)[8], const SuperscalarCode &code)
{
    const SuperscalarOp *op  = code.ops;
    const SuperscalarOp *end = code.ops + code.size;
    for (; op != end; ++op) {
        uint64_t &dst = r[op->dst];
        switch (op->type) {
        case SS_ISUB_R:
            dst -= r[op->src];
            break;
        case SS_IXOR_R:
            dst ^= r[op->src];
            break;
        case SS_IADD_RS:
            dst += r[op->src] << op->shift;
            break;
        case SS_IMUL_R:
            dst *= r[op->src];
            break;
        case SS_IROR_C:
            dst = rotr(dst, unsigned(op->imm));
            break;
        case SS_IADD_C7:
        case SS_IADD_C8:
        case SS_IADD_C9:
            dst += op->imm;
            break;
        case SS_IXOR_C7:
        case SS_IXOR_C8:
        case SS_IXOR_C9:
            dst ^= op->imm;
            break;
        case SS_IMULH_R:
            dst = uint64_t((unsigned __int128)dst * r[op->src] >> 64);
            break;
        case SS_ISMULH_R:
            dst = uint64_t((__int128)int64_t(dst) * int64_t(r[op->src]) >> 64);
            break;
        case SS_IMUL_RCP:
            dst *= op->imm;
            break;
        default:
            break;
        }
    }
}

} // namespace randomx
