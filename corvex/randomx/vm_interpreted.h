#pragma once
// Interpreter VMs: each program is translated to bytecode once, turned into its threaded form
// and run programIterations times. InterpretedVm reads items from a full dataset;
// InterpretedLightVm computes them from the cache.

#include "corvex/randomx/bytecode.h"
#include "corvex/randomx/bytecode_threaded.h"
#include "corvex/randomx/vm.h"

namespace randomx {

template <int softAes>
class InterpretedVm : public VmBase<softAes>
{
public:
    void setDataset(Dataset *dataset) override;
    void run(void *seed) override;

    // XOR of the eight words of the item at the byte address into r.
    virtual void datasetRead(uint64_t address, uint64_t (&r)[8]);
    virtual void datasetPrefetch(uint64_t address);

protected:
    void execute();

    int32_t registerUsage[8];
    NativeRegisterFile *nreg = nullptr;
    BytecodeInstruction bytecode[MaxProgramSize];
    ThreadedInstruction threaded[MaxProgramSize + 1];
};

template <int softAes>
class InterpretedLightVm : public InterpretedVm<softAes>
{
public:
    void setDataset(Dataset *) override {}
    void setCache(Cache *cache) override;
    void datasetRead(uint64_t address, uint64_t (&r)[8]) override;
    void datasetPrefetch(uint64_t) override {}
};

} // namespace randomx
