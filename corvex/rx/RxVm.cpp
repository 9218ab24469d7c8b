/*
 * Turns an RxDataset into RandomX VM flags and a VM. The flags include hardware AES unless soft
 * AES is asked for, full memory when the dataset holds one, and JIT when there is no cache or the
 * cache uses JIT.
 */
#include "corvex/rx/RxVm.h"

#include "corvex/rx/RxCache.h"
#include "corvex/rx/RxDataset.h"
#include "corvex/randomx/randomx.h"

namespace corvex {

namespace {

constexpr int32_t kAssemblyAuto      = 1;
constexpr int32_t kPreferredAssembly = 0;   // no assembly variants on this platform
constexpr uint32_t kAssemblyFlag     = 0x40;

} // namespace

uint32_t RxVm::flags(const RxDataset *dataset, bool softAes, int32_t &assembly)
{
    uint32_t flags = softAes ? 0 : randomx::kFlagHardAes;
    if (dataset->get() != nullptr) {
        flags |= randomx::kFlagFullMem;
    }
    if (dataset->cache() == nullptr || dataset->cache()->isJit()) {
        flags |= randomx::kFlagJit;
    }
    // The automatic id resolves to 0, so it never sets the assembly bit; assembly is only read.
    const int32_t id = assembly == kAssemblyAuto ? kPreferredAssembly : assembly;
    if (id == 3 || id == 4) {
        flags |= kAssemblyFlag;
    }
    return flags;
}

randomx::Vm *RxVm::create(RxDataset *dataset, uint8_t *scratchpad, bool softAes, int32_t &assembly, uint32_t node)
{
    const uint32_t vmFlags = flags(dataset, softAes, assembly);
    randomx::Cache *cache  = nullptr;
    // The cache is passed only for a light VM; a full VM gets the dataset alone.
    if (dataset->get() == nullptr && dataset->cache() != nullptr) {
        cache = dataset->cache()->get();
    }
    return randomx::createVm(vmFlags, cache, dataset->get(), scratchpad, node);
}

void RxVm::destroy(randomx::Vm *vm)
{
    if (vm != nullptr) {
        randomx::destroyVm(vm);
    }
}

} // namespace corvex
