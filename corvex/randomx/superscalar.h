#pragma once
// SuperscalarHash programs: the generator that draws one program from a Blake2ByteGenerator by
// simulating a three-port out-of-order CPU, and the executor that runs a program over eight
// 64-bit registers. Nothing here depends on the RandomX variant.

#include <cstdint>

namespace randomx {

class Blake2ByteGenerator;

// Superscalar instruction types; the type number is the opcode byte of a program instruction.
enum SuperscalarType : int
{
    SS_ISUB_R   = 0,
    SS_IXOR_R   = 1,
    SS_IADD_RS  = 2,
    SS_IMUL_R   = 3,
    SS_IROR_C   = 4,
    SS_IADD_C7  = 5,
    SS_IXOR_C7  = 6,
    SS_IADD_C8  = 7,
    SS_IXOR_C8  = 8,
    SS_IADD_C9  = 9,
    SS_IXOR_C9  = 10,
    SS_IMULH_R  = 11,
    SS_ISMULH_R = 12,
    SS_IMUL_RCP = 13,
    SS_COUNT    = 14,
    SS_INVALID  = -1
};

// One 8-byte program instruction: opcode, dst, src, mod, then a little-endian imm32.
struct ProgramInstruction
{
    uint8_t opcode;
    uint8_t dst;
    uint8_t src;
    uint8_t mod;
    uint32_t imm32;
};
static_assert(sizeof(ProgramInstruction) == 8, "program instructions are 8 bytes");

constexpr int SuperscalarMaxSize     = 512;   // instructions a generated program may hold
constexpr int SuperscalarSlots       = 770;   // room reserved in every program record
constexpr int SuperscalarLatency     = 170;   // target latency in cycles
constexpr int SuperscalarCycleMap    = SuperscalarLatency + 4;
constexpr int SuperscalarMaxThrowAway = 256;

struct SuperscalarProgram
{
    ProgramInstruction instructions[SuperscalarSlots];
    uint32_t size;
    int32_t addressRegister;
    double ipc;
    int32_t codeSize;
    int32_t macroOps;
    int32_t decodeCycles;
    int32_t cpuLatency;
    int32_t asicLatency;
    int32_t mulCount;
    int32_t cpuLatencies[8];
    int32_t asicLatencies[8];
};

// Fills one program; the generator carries on from where it stands.
void generateSuperscalar(SuperscalarProgram &program, Blake2ByteGenerator &gen);

// Runs the program over the registers in place.
void executeSuperscalar(uint64_t (&r)[8], const SuperscalarProgram &program);

// Name of a superscalar instruction type ("ISUB_R" ... "IMUL_RCP"), "NOP" for any other value.
const char *superscalarName(int type);

} // namespace randomx
