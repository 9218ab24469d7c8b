#pragma once
// CN-R random math: the per-height program of 60 to 70 32-bit integer instructions on nine
// registers, its deterministic generator and its interpreter.

#include <cstddef>
#include <cstdint>

namespace corvex {

enum RandomMathOp : uint8_t { Mul = 0, Add, Sub, Ror, Rol, Xor, Stop };

struct RandomMathInstruction
{
    uint8_t op;
    uint8_t dst;
    uint8_t src;
    uint32_t imm;
};

constexpr size_t kRandomMathMaxSize = 70;

// Draws the program of the height into program (room for at least 71 entries), closed by Stop.
void generateRandomMath(RandomMathInstruction *program, uint64_t height);

// Runs the program on r[0..8]; only r[0..3] change.
void runRandomMath(const RandomMathInstruction *program, uint32_t *r);

} // namespace corvex
