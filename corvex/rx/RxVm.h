#pragma once
// Makes and frees the RandomX virtual machine of a worker over a prepared RxDataset: a full VM
// when the dataset holds one, else a light VM over its cache.
// Errors: create answers null; no call throws.

#include <cstdint>

namespace randomx {
class Vm;
}

namespace corvex {

class RxDataset;

class RxVm
{
public:
    // The flags the VM is made with (hardware AES, full dataset, JIT, assembly bit 0x40).
    // An assembly id of 1 (automatic) stands for the CPU's preferred one, 0 on this platform.
    static uint32_t flags(const RxDataset *dataset, bool softAes, int32_t &assembly);
    // Null when the VM cannot be made.
    static randomx::Vm *create(RxDataset *dataset, uint8_t *scratchpad, bool softAes, int32_t &assembly,
                               uint32_t node);
    static void destroy(randomx::Vm *vm);
};

} // namespace corvex
