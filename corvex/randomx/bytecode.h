#pragma once
// Bytecode form of RandomX programs for the interpreter VMs. Translation resolves everything a
// program run does not change (instruction kind from the opcode byte under the current variant's
// frequencies, operand pointers, masks, immediates, reciprocals, branch targets); execution is a
// dispatch on the type and a few loads. Built without floating-point contraction and without
// assuming the default rounding mode: CFROUND changes it during a run.

#include "corvex/randomx/superscalar.h"

#include <cstdint>

namespace randomx {

typedef double Vec2d __attribute__((vector_size(16)));
typedef uint64_t Vec2u __attribute__((vector_size(16)));

// Registers of a running interpreter; the bytecode points into it.
struct alignas(16) NativeRegisterFile
{
    uint64_t r[8];
    Vec2d f[4];
    Vec2d e[4];
    Vec2d a[4];
};

enum BytecodeType : uint16_t
{
    BC_IADD_RS, BC_IADD_M, BC_ISUB_R, BC_ISUB_M, BC_IMUL_R, BC_IMUL_M, BC_IMULH_R, BC_IMULH_M,
    BC_ISMULH_R, BC_ISMULH_M, BC_IMUL_RCP, BC_INEG_R, BC_IXOR_R, BC_IXOR_M, BC_IROR_R, BC_IROL_R,
    BC_ISWAP_R, BC_FSWAP_R, BC_FADD_R, BC_FADD_M, BC_FSUB_R, BC_FSUB_M, BC_FSCAL_R, BC_FMUL_R,
    BC_FDIV_M, BC_FSQRT_R, BC_CBRANCH, BC_CFROUND, BC_ISTORE, BC_NOP
};

struct BytecodeInstruction
{
    void *destination;   // integer register, float group, or ISTORE's address register
    const void *source;  // integer register, `a` group, this record's immediate, or the zero constant
    uint64_t immediate;  // immediate or displacement; the reciprocal for IMUL_RCP
    uint16_t type;
    union {
        uint16_t shift;  // IADD_RS
        int16_t target;  // CBRANCH
    } shiftOrTarget;
    uint32_t memoryMask; // scratchpad mask; CBRANCH: the condition mask
};
static_assert(sizeof(BytecodeInstruction) == 32, "bytecode records are 32 bytes");

// Fills one record for instruction i and updates registerUsage (index of the last writer of
// each integer register, -1 for none). Reads frequencies and masks of randomx::currentConfig.
void translateInstruction(int32_t (&registerUsage)[8], NativeRegisterFile *nreg,
                          const ProgramInstruction &instr, int i, BytecodeInstruction &out);

// Performs one record; a taken CBRANCH sets pc to its target (the caller then increments it).
void executeBytecodeInstruction(const BytecodeInstruction &ibc, int &pc, uint8_t *scratchpad,
                                const uint64_t (&eMask)[2]);

// Runs count records from the first, as executeBytecodeInstruction in a loop would.
void executeBytecode(const BytecodeInstruction *code, int count, uint8_t *scratchpad,
                     const uint64_t (&eMask)[2]);

uint64_t mulHigh(uint64_t a, uint64_t b);
int64_t signedMulHigh(int64_t a, int64_t b);
uint64_t rotateRight(uint64_t value, unsigned count);
uint64_t rotateLeft(uint64_t value, unsigned count);

// mode & 3: 0 nearest, 1 toward minus infinity, 2 toward plus infinity, 3 toward zero.
void setRoundingMode(uint32_t mode);
void resetRoundingMode();

// Keeps the low 56 bits of each lane and ORs in the program's E mask.
inline Vec2d maskExponentMantissa(Vec2d x, const uint64_t (&eMask)[2])
{
    const Vec2u keep = {0x00FFFFFFFFFFFFFFULL, 0x00FFFFFFFFFFFFFFULL};
    const Vec2u mask = {eMask[0], eMask[1]};
    return (Vec2d)(((Vec2u)x & keep) | mask);
}

} // namespace randomx
