#pragma once
// The arm64 JIT compiler of RandomX. It turns the VM program of every run, and the eight
// superscalar programs of a cache, into native code: a fixed template (jit_template_a64.cpp) is
// copied once into a code buffer, then each program writes its own instructions into the
// template's program area and patches a few template instructions.
//
// Code buffer, positions in bytes:
//   0      prologue: saves registers, loads the VM state, reciprocals and literal pool
//   252    loop head: scratchpad addresses and loads of one iteration (patched at 256, 260)
//   480    program area, growing upward
//   16864  the first twelve IMUL_RCP reciprocals, placed downward from 16960 (later ones continue
//          downward into the top of the program area)
//   16960  literal pool: 64 slots of 32 bits for large immediates, lanes of V0-V15
//   17216  loop end of the full VM: dataset read, stores, loop counter, epilogue
//          (patched at 17228, 17244, 17300)
//   17444  dataset read of the light VM through the item routine (patched at 17472, 17480, 17484)
//   17512  dataset-init loop over an item range
//   17548  dataset-item routine, only in buffers that hold superscalar code: 176 bytes of prologue
//          with its constants, the eight programs, a 52-byte epilogue
//
// The buffer is mapped read-write, written, then switched to read-execute with the instruction
// cache cleared before it runs (never writable and executable at once). The generated code runs
// only on arm64; the generators themselves run anywhere, which lets tests check the bytes.
//
// Thread: one thread at a time per compiler. Failure: the generators throw std::runtime_error
// "Failed to allocate executable memory" when the buffer cannot be mapped.

#include "corvex/randomx/randomx.h"
#include "corvex/randomx/superscalar.h"
#include "corvex/randomx/variant_config.h"

#include <cstddef>
#include <cstdint>

namespace randomx {

struct ProgramBuffer;
struct ProgramConfiguration;
struct RegisterFile;
struct MemoryRegisters;

// True where the generated code can run: the JIT flag selects compiled VMs and caches only there,
// and the interpreter of the same kind elsewhere.
#if defined(__aarch64__)
constexpr bool JitCompilerAvailable = true;
#else
constexpr bool JitCompilerAvailable = false;
#endif

// The compiled program: register file, mx/ma and memory, scratchpad, iterations.
using ProgramFunc = void(RegisterFile *reg, MemoryRegisters *mem, uint8_t *scratchpad, uint64_t iterations);

class JitCompilerA64
{
public:
    static constexpr uint32_t LoopHeadPos       = 252;
    static constexpr uint32_t ProgramStartPos   = 480;
    static constexpr uint32_t ReciprocalPos     = 16864;
    static constexpr uint32_t LiteralPoolPos    = 16960;
    static constexpr uint32_t LoopEndPos        = 17216;
    static constexpr uint32_t LightReadPos      = 17444;
    static constexpr uint32_t DatasetInitPos    = 17512;
    static constexpr uint32_t TemplateSize      = 17548;
    static constexpr uint32_t ItemPrologueSize  = 176;
    static constexpr uint32_t ItemEpilogueSize  = 52;
    static constexpr uint32_t ItemRoutineMaxSize =
        ItemPrologueSize + kCacheAccesses * (68 + 16 * SuperscalarMaxSize) + ItemEpilogueSize;   // 66308
    static constexpr uint32_t ReciprocalRegisters = 12;
    static constexpr uint32_t LiteralSlots        = 64;

    // hugePages: wanted for the code buffer, together with the process-wide setHugePagesJit.
    explicit JitCompilerA64(bool hugePages, bool unused = false);
    ~JitCompilerA64();
    JitCompilerA64(const JitCompilerA64 &) = delete;
    JitCompilerA64 &operator=(const JitCompilerA64 &) = delete;

    // Write the VM program for a full dataset or for the light read of items at datasetOffset.
    // Both expect dst and src bytes below 8 (as the program generator leaves them) and leave the
    // buffer writable: call enableExecution before running getProgramFunc.
    void generateProgram(const ProgramBuffer &program, const ProgramConfiguration &config);
    void generateProgramLight(const ProgramBuffer &program, const ProgramConfiguration &config, uint64_t datasetOffset);

    // Writes the dataset-item routine for programs 0-7; leaves the buffer writable.
    template<size_t N>
    void generateSuperscalarHash(const SuperscalarProgram (&programs)[N])
    {
        static_assert(N >= kCacheAccesses, "eight superscalar programs");
        generateItemRoutine(programs);
    }

    // Maps the buffer at the largest size any generator needs, so that none maps later; throws as
    // the generators do.
    void reserve();

    // Makes the buffer executable and returns the dataset-init loop: (cache, output, first, end),
    // end > first.
    DatasetInitFn getDatasetInitFunc();
    ProgramFunc *getProgramFunc() const { return reinterpret_cast<ProgramFunc *>(code); }

    void enableWriting();
    void enableExecution();

    const uint8_t *getCode() const { return code; }
    size_t getCodeSize() const { return codeSize; }
    // Position just after the code last generated (the final branch of a program, or the end of
    // the item routine).
    uint32_t generatedEnd() const { return codePos; }

private:
    using Emitter = void (JitCompilerA64::*)(const ProgramInstruction &);
    using Encoder = uint32_t (*)(uint32_t, uint32_t, uint32_t);

    void ensureBuffer(size_t size);
    void generateCommon(const ProgramBuffer &program, const ProgramConfiguration &config, uint32_t exitPos);
    void generateItemRoutine(const SuperscalarProgram *programs);
    void emitSuperscalar(const ProgramInstruction &instr);

    void emit(uint32_t instruction);
    void patch(uint32_t pos, uint32_t instruction);
    void emitMovImmediate(uint32_t reg, uint32_t imm);
    void emitAddImmediate(uint32_t dst, uint32_t src, uint32_t imm);
    void emitMemoryLoad(const ProgramInstruction &instr);
    void emitFloatLoad(const ProgramInstruction &instr);
    void emitAddress(uint32_t tmp, uint32_t base, const ProgramInstruction &instr, uint32_t log2Size);
    // dst op= src; dst op= src, or op= the immediate when src is dst; dst op= a scratchpad word.
    void emitRegisterOp(const ProgramInstruction &instr, Encoder op);
    void emitRegisterOrImmediateOp(const ProgramInstruction &instr, Encoder op);
    void emitMemoryOp(const ProgramInstruction &instr, Encoder op);
    // v = v op source on two doubles or sixteen bytes.
    void emitFloatOp(uint32_t v, uint32_t source, Encoder op);

    void emitIADD_RS(const ProgramInstruction &instr);
    void emitIADD_M(const ProgramInstruction &instr);
    void emitISUB_R(const ProgramInstruction &instr);
    void emitISUB_M(const ProgramInstruction &instr);
    void emitIMUL_R(const ProgramInstruction &instr);
    void emitIMUL_M(const ProgramInstruction &instr);
    void emitIMULH_R(const ProgramInstruction &instr);
    void emitIMULH_M(const ProgramInstruction &instr);
    void emitISMULH_R(const ProgramInstruction &instr);
    void emitISMULH_M(const ProgramInstruction &instr);
    void emitIMUL_RCP(const ProgramInstruction &instr);
    void emitINEG_R(const ProgramInstruction &instr);
    void emitIXOR_R(const ProgramInstruction &instr);
    void emitIXOR_M(const ProgramInstruction &instr);
    void emitIROR_R(const ProgramInstruction &instr);
    void emitIROL_R(const ProgramInstruction &instr);
    void emitISWAP_R(const ProgramInstruction &instr);
    void emitFSWAP_R(const ProgramInstruction &instr);
    void emitFADD_R(const ProgramInstruction &instr);
    void emitFADD_M(const ProgramInstruction &instr);
    void emitFSUB_R(const ProgramInstruction &instr);
    void emitFSUB_M(const ProgramInstruction &instr);
    void emitFSCAL_R(const ProgramInstruction &instr);
    void emitFMUL_R(const ProgramInstruction &instr);
    void emitFDIV_M(const ProgramInstruction &instr);
    void emitFSQRT_R(const ProgramInstruction &instr);
    void emitCBRANCH(const ProgramInstruction &instr);
    void emitCFROUND(const ProgramInstruction &instr);
    void emitISTORE(const ProgramInstruction &instr);
    void emitNOP(const ProgramInstruction &instr);

    static const Emitter emitters[OpcodeTypeCount];

    bool hugePages;
    uint32_t regChanged[8] = {};
    uint8_t *code          = nullptr;
    uint32_t literalPos    = LiteralPoolPos;
    uint32_t literalCount  = 0;
    uint64_t codeSize      = 0;
    uint32_t codePos       = 0;
};

} // namespace randomx
