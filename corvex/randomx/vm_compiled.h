#pragma once
// Compiled VMs: the arm64 JIT writes every program as native code before it runs. CompiledVm reads
// items from a full dataset; CompiledLightVm computes them through its own copy of the cache's
// superscalar routine. They run only on arm64 (createVm picks them there for the JIT flag); the
// thread that runs a VM also generates its code.

#include "corvex/randomx/jit_compiler_a64.h"
#include "corvex/randomx/vm.h"

namespace randomx {

template <int softAes>
class CompiledVm : public VmBase<softAes>
{
public:
    CompiledVm();
    void setDataset(Dataset *dataset) override;
    void run(void *seed) override;

protected:
    // Compiles the current program (already generated and configured) and runs it.
    virtual void compileAndExecute();
    // E masks into f0's slot, code executable, then the program.
    void execute();

    JitCompilerA64 compiler;
};

template <int softAes>
class CompiledLightVm : public CompiledVm<softAes>
{
public:
    void setCache(Cache *cache) override;
    void setDataset(Dataset *) override {}

protected:
    void compileAndExecute() override;
};

} // namespace randomx
