#pragma once
// Decoded superscalar program for the fast executor: immediates sign-extended, reciprocals and
// shifts computed once per cache key instead of once per dataset item.

#include "corvex/randomx/superscalar.h"

#include <cstdint>

namespace randomx {

struct SuperscalarOp
{
    uint8_t type;
    uint8_t dst;
    uint8_t src;
    uint8_t shift;
    uint32_t pad;
    uint64_t imm;   // sign-extended constant, rotation count or reciprocal
};

struct SuperscalarCode
{
    SuperscalarOp ops[SuperscalarMaxSize];
    uint32_t size;
    int32_t addressRegister;
};

void decodeSuperscalar(const SuperscalarProgram &program, SuperscalarCode &code);

// Same result as executeSuperscalar on the program the code was decoded from.
void executeSuperscalarCode(uint64_t (&r)[8], const SuperscalarCode &code);

// Items processed together by executeSuperscalarBatch.
constexpr int SuperscalarBatch = 16;

// The program over SuperscalarBatch register sets at once, held register-major: r[reg][item].
// Each instruction is decoded once for the whole batch.
void executeSuperscalarBatch(uint64_t (&r)[8][SuperscalarBatch], const SuperscalarCode &code);

} // namespace randomx
