/*
 * Interprets programs without native code. execute translates each instruction into bytecode,
 * threads that bytecode and runs the loop. The loop's dataset step prefetches one address and XORs
 * eight 64-bit words into the integer registers. The full VM reads those words from dataset
 * memory, while the light VM computes each item from the cache. During execute the state lives in
 * a stack-local register file, which is copied back into reg afterwards.
 */
#include "corvex/randomx/vm_interpreted.h"

#include "corvex/randomx/dataset.h"

#include <cstring>

namespace randomx {

namespace {

// memcpy keeps the load valid at any alignment and avoids aliasing casts.
inline uint64_t load64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

} // namespace

template <int softAes>
void InterpretedVm<softAes>::setDataset(Dataset *dataset)
{
    this->cacheOrDataset = dataset;
    this->mem.memory     = dataset->memory;
}

template <int softAes>
void InterpretedVm<softAes>::run(void *seed)
{
    this->generateProgram(seed);
    this->configure();
    execute();
}

template <int softAes>
void InterpretedVm<softAes>::datasetRead(uint64_t address, uint64_t (&r)[8])
{
    const uint8_t *line = this->mem.memory + address;
    for (int i = 0; i < 8; ++i) {
        r[i] ^= load64(line + 8 * i);
    }
}

template <int softAes>
void InterpretedVm<softAes>::datasetPrefetch(uint64_t address)
{
    // A read hint with low temporal locality; each dataset step issues it before its read.
    __builtin_prefetch(this->mem.memory + address, 0, 0);
}

template <int softAes>
void InterpretedVm<softAes>::execute()
{
    const VariantConfig &cfg = currentConfig;
    const int programSize    = int(cfg.programSize);

    NativeRegisterFile native;
    // The integer, f and e registers start at zero for each program; only a comes from configure.
    memset(native.r, 0, sizeof(native.r));
    for (int i = 0; i < 4; ++i) {
        native.f[i] = Vec2d{0.0, 0.0};
        native.e[i] = Vec2d{0.0, 0.0};
        native.a[i] = Vec2d{this->reg.a[i].lo, this->reg.a[i].hi};
    }
    // nreg points into this stack frame only while execute runs and is cleared before it returns.
    nreg = &native;

    // registerUsage is set to -1 before translation and reset afterwards, so one program's
    // translation state never carries into the next.
    for (int32_t &usage : registerUsage) {
        usage = -1;
    }
    for (int i = 0; i < programSize; ++i) {
        translateInstruction(registerUsage, &native, this->program.instructions[i], i, bytecode[i]);
    }

    threadBytecode(bytecode, programSize, &native, threaded);

    ProgramLoop loop;
    loop.scratchpad = this->scratchpad;
    memcpy(loop.eMask, this->config.eMask, sizeof(loop.eMask));
    loop.readReg[0]    = this->config.readReg0;
    loop.readReg[1]    = this->config.readReg1;
    loop.readReg[2]    = this->config.readReg2;
    loop.readReg[3]    = this->config.readReg3;
    loop.l3Mask64      = cfg.scratchpadL3Mask64;
    loop.iterations    = cfg.programIterations;
    loop.mx            = this->mem.mx;
    loop.ma            = this->mem.ma;
    loop.datasetOffset = this->datasetOffset;
    // The lambda captures nothing, so it converts to a plain function pointer. context supplies
    // the VM, and the prefetch is issued before the read.
    loop.datasetStep   = [](void *vm, uint64_t prefetchAddress, uint64_t readAddress, uint64_t (&r)[8]) {
        auto *self = static_cast<InterpretedVm<softAes> *>(vm);
        self->datasetPrefetch(prefetchAddress);
        self->datasetRead(readAddress, r);
    };
    loop.context = this;
    runThreadedLoop(threaded, native, loop);
    // mx and ma carry the loop's final values back into the VM state.
    this->mem.mx = loop.mx;
    this->mem.ma = loop.ma;

    // r, f and e go back into reg, which getFinalResult and hashAndFill then hash; a is not
    // written back.
    memcpy(this->reg.r, native.r, sizeof(native.r));
    for (int i = 0; i < 4; ++i) {
        this->reg.f[i] = FpRegister{native.f[i][0], native.f[i][1]};
        this->reg.e[i] = FpRegister{native.e[i][0], native.e[i][1]};
    }
    for (int32_t &usage : registerUsage) {
        usage = -1;
    }
    nreg = nullptr;
}

template <int softAes>
void InterpretedLightVm<softAes>::setCache(Cache *cache)
{
    this->cacheOrDataset = cache;
    // For this VM, mem.memory points at the cache; items come from computeDatasetItem instead of a
    // dataset.
    this->mem.memory     = cache->memory;
}

template <int softAes>
void InterpretedLightVm<softAes>::datasetRead(uint64_t address, uint64_t (&r)[8])
{
    uint64_t item[8];
    // The byte address divided by kCacheLineSize is the item number, so address 3 × kCacheLineSize
    // computes item 3.
    computeDatasetItem(static_cast<Cache *>(this->cacheOrDataset), reinterpret_cast<uint8_t *>(item),
                       address / kCacheLineSize);
    for (int i = 0; i < 8; ++i) {
        r[i] ^= item[i];
    }
}

template class InterpretedVm<0>;
template class InterpretedVm<1>;
template class InterpretedLightVm<0>;
template class InterpretedLightVm<1>;

} // namespace randomx
