/*
 * Drives the arm64 JIT for the two compiled VMs. run generates and configures the program, then
 * compileAndExecute turns it into native code and calls it. The full VM points the generated code
 * at the dataset plus this program's offset. The light VM keeps mem.memory at the cache and
 * compiles the cache's superscalar programs again on each setCache.
 */
#include "corvex/randomx/vm_compiled.h"

#include <cstring>

namespace randomx {

template <int softAes>
CompiledVm<softAes>::CompiledVm() : compiler(true)
{
    compiler.reserve();   // so that setCache and the hashing calls map nothing and cannot fail
}

template <int softAes>
void CompiledVm<softAes>::setDataset(Dataset *dataset)
{
    this->cacheOrDataset = dataset;
}

template <int softAes>
void CompiledVm<softAes>::run(void *seed)
{
    this->generateProgram(seed);
    this->configure();
    compileAndExecute();
}

template <int softAes>
void CompiledVm<softAes>::compileAndExecute()
{
    compiler.generateProgram(this->program, this->config);
    // This is recomputed for every program, because datasetOffset comes from each program's
    // entropy.
    this->mem.memory = static_cast<Dataset *>(this->cacheOrDataset)->memory + this->datasetOffset;
    execute();
}

template <int softAes>
void CompiledVm<softAes>::execute()
{
    memcpy(&this->reg.f[0], this->config.eMask, sizeof(this->config.eMask));
    // The code must be made executable after generateProgram writes it and before it is called.
    compiler.enableExecution();
    compiler.getProgramFunc()(&this->reg, &this->mem, this->scratchpad, currentConfig.programIterations);
}

template <int softAes>
void CompiledLightVm<softAes>::setCache(Cache *cache)
{
    this->cacheOrDataset = cache;
    // mem.memory stays at the cache, and the overridden compileAndExecute never applies the base
    // version's Dataset cast to it.
    this->mem.memory     = cache->memory;
    this->compiler.generateSuperscalarHash(cache->programs);
}

template <int softAes>
void CompiledLightVm<softAes>::compileAndExecute()
{
    this->compiler.generateProgramLight(this->program, this->config, this->datasetOffset);
    this->execute();
}

template class CompiledVm<0>;
template class CompiledVm<1>;
template class CompiledLightVm<0>;
template class CompiledLightVm<1>;

} // namespace randomx
