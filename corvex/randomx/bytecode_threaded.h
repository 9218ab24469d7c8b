#pragma once
// The program loop of the interpreter VMs, in two forms that give the same bits:
// - runBytecodeLoop: the plain form, one record at a time through executeBytecodeInstruction.
// - runThreadedLoop: a threaded form built once per program from the translated records, with a
//   handler per instruction and operand registers, the VM registers in locals, direct-threaded
//   dispatch and the rounding mode set only when CFROUND changes it.
// Both run on the caller's thread and touch only the caller's registers, scratchpad and loop.
// Built without floating-point contraction and without assuming the default rounding mode.

#include "corvex/randomx/bytecode.h"

#include <cstdint>

namespace randomx {

// What one program run needs besides the bytecode: the RandomX program loop around it.
struct ProgramLoop
{
    uint8_t *scratchpad;
    uint64_t eMask[2];
    uint32_t readReg[4];          // readReg0..3 of the program configuration
    uint32_t l3Mask64;            // scratchpadL3Mask64
    uint32_t iterations;          // programIterations
    uint32_t mx, ma;              // in: the memory registers; out: their values after the run
    uint64_t datasetOffset;
    // Called once per iteration: prefetch the item at the first address, XOR the one at the
    // second into r. `context` is passed through.
    void (*datasetStep)(void *context, uint64_t prefetchAddress, uint64_t readAddress, uint64_t (&r)[8]);
    void *context;
};

// One record of the threaded form.
struct ThreadedInstruction
{
    const void *handler;                  // specialised for the type and the operand registers
    uint64_t immediate;                   // immediate, displacement or reciprocal; a fixed address
    uint32_t mask;                        // scratchpad mask; CBRANCH: the condition mask
    int32_t targetOffset;                 // CBRANCH: bytes from this record to the one execution resumes at
    const ThreadedInstruction *next;      // the following record
};

// Builds the threaded form of count records translated over nreg into out[0..count]; out[count]
// ends the program. Reads only the records: translate first.
void threadBytecode(const BytecodeInstruction *code, int count, const NativeRegisterFile *nreg,
                    ThreadedInstruction *out);

// Run loop.iterations iterations of a program translated over nreg (the threaded form built
// from it, or its records). r, f and e of nreg are read at the start and written at the end;
// a is read only. The rounding mode is left as the last CFROUND set it.
void runThreadedLoop(const ThreadedInstruction *code, NativeRegisterFile &nreg, ProgramLoop &loop);
void runBytecodeLoop(const BytecodeInstruction *code, int count, NativeRegisterFile &nreg,
                     ProgramLoop &loop);

} // namespace randomx
