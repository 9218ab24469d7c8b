#include "corvex/randomx/randomx.h"

#include "corvex/randomx/blake2.h"
#include "corvex/randomx/bytecode.h"
#include "corvex/randomx/dataset.h"
#include "corvex/randomx/vm_compiled.h"
#include "corvex/randomx/vm_interpreted.h"
#include "corvex/runtime/OsMemory.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace randomx {

namespace {

bool hugePagesJitFlag = false;

// Per-node areas of equal VM slots. A destroyed VM's slot is free for the next VM of the area;
// when an area is full the VM gets memory of its own. No VM is ever placed over a live one.
constexpr size_t slotAlign = 4096;
constexpr size_t slotSize =
    (std::max({sizeof(InterpretedVm<0>), sizeof(InterpretedVm<1>), sizeof(InterpretedLightVm<0>),
               sizeof(InterpretedLightVm<1>), sizeof(CompiledVm<0>), sizeof(CompiledVm<1>),
               sizeof(CompiledLightVm<0>), sizeof(CompiledLightVm<1>)}) +
     slotAlign - 1) /
    slotAlign * slotAlign;
constexpr size_t slotsPerArea = kVmAreaSize / slotSize;
static_assert(slotsPerArea >= 8, "an area holds several VMs");

struct VmArea
{
    uint8_t *base  = nullptr;
    bool largePages = false;
    std::vector<bool> used;
};

std::mutex &areaMutex()
{
    static std::mutex m;
    return m;
}

VmArea areas[kVmAreaCount];

uint8_t *allocateArea(bool &largePages)
{
    if (void *p = corvex::OsMemory::allocateLargePagesMemory(kVmAreaSize)) {
        largePages = true;
        return static_cast<uint8_t *>(p);
    }
    largePages = false;
    return static_cast<uint8_t *>(std::aligned_alloc(slotAlign, kVmAreaSize));
}

// Caller holds the mutex. Returns a slot of the area, or own memory when the area is full or absent.
void *takePlace(uint32_t node)
{
    VmArea &area = areas[node < kVmAreaCount ? node : 0];
    if (area.base == nullptr) {
        area.base = allocateArea(area.largePages);
        if (area.base != nullptr) {
            area.used.assign(slotsPerArea, false);
        }
    }
    if (area.base != nullptr) {
        for (size_t i = 0; i < slotsPerArea; ++i) {
            if (!area.used[i]) {
                area.used[i] = true;
                return area.base + i * slotSize;
            }
        }
    }
    return std::aligned_alloc(slotAlign, slotSize);
}

// Caller holds the mutex.
void returnPlace(void *place)
{
    auto *p = static_cast<uint8_t *>(place);
    for (VmArea &area : areas) {
        if (area.base != nullptr && p >= area.base && p < area.base + kVmAreaSize) {
            area.used[size_t(p - area.base) / slotSize] = false;
            return;
        }
    }
    std::free(place);
}

// The light or full class of a family by the dataset flag, with hardware or software AES.
template <template <int> class Light, template <int> class Full>
Vm *constructKind(uint32_t flags, void *place)
{
    switch (flags & (kFlagHardAes | kFlagFullMem)) {
    case 0:
        return new (place) Light<1>();
    case kFlagHardAes:
        return new (place) Light<0>();
    case kFlagFullMem:
        return new (place) Full<1>();
    default:
        return new (place) Full<0>();
    }
}

Vm *constructVm(uint32_t flags, void *place)
{
    if (JitCompilerAvailable && (flags & kFlagJit) != 0) {
        return constructKind<CompiledLightVm, CompiledVm>(flags, place);
    }
    // Without the JIT (or where its code cannot run) the interpreter of the same kind.
    return constructKind<InterpretedLightVm, InterpretedVm>(flags, place);
}

void runAndHashRegisters(Vm *vm, uint64_t (&tempHash)[8])
{
    const uint32_t count = currentConfig.programCount;
    for (uint32_t chain = 0; chain + 1 < count; ++chain) {
        vm->run(tempHash);
        blake2bHashImpl(tempHash, sizeof(tempHash), &vm->registerFile(), sizeof(RegisterFile));
    }
    vm->run(tempHash);
}

} // namespace

Vm *createVm(uint32_t flags, Cache *cache, Dataset *dataset, uint8_t *scratchpad, uint32_t node)
{
    std::lock_guard<std::mutex> lock(areaMutex());

    void *place = takePlace(node);
    if (place == nullptr) {
        return nullptr;
    }
    Vm *vm = nullptr;
    try {
        vm = constructVm(flags, place);
        if (cache != nullptr) {
            vm->setCache(cache);
        }
        if (dataset != nullptr) {
            vm->setDataset(dataset);
        }
        vm->setScratchpad(scratchpad);
        vm->flags = flags;
    }
    catch (const std::exception &) {
        if (vm != nullptr) {
            vm->~Vm();
        }
        returnPlace(place);
        return nullptr;
    }
    return vm;
}

void setVmCache(Vm *vm, Cache *cache)
{
    vm->setCache(cache);
}

void setVmDataset(Vm *vm, Dataset *dataset)
{
    vm->setDataset(dataset);
}

void destroyVm(Vm *vm)
{
    if (vm == nullptr) {
        return;
    }
    vm->~Vm();
    std::lock_guard<std::mutex> lock(areaMutex());
    returnPlace(vm);
}

void calculateHash(Vm *vm, const void *input, size_t inputSize, void *output)
{
    alignas(16) uint64_t tempHash[8];
    blake2bHashImpl(tempHash, sizeof(tempHash), input, inputSize);
    vm->initScratchpad(tempHash);
    resetRoundingMode();
    runAndHashRegisters(vm, tempHash);
    vm->getFinalResult(output);
    // Leave the thread in the default rounding mode for the code that follows.
    resetRoundingMode();
}

void calculateHashFirst(Vm *vm, uint64_t (&tempHash)[8], const void *input, size_t inputSize)
{
    blake2bHashImpl(tempHash, sizeof(tempHash), input, inputSize);
    vm->initScratchpad(tempHash);
}

void calculateHashNext(Vm *vm, uint64_t (&tempHash)[8], const void *nextInput, size_t nextInputSize, void *output)
{
    resetRoundingMode();
    runAndHashRegisters(vm, tempHash);
    blake2bHashImpl(tempHash, sizeof(tempHash), nextInput, nextInputSize);
    vm->hashAndFill(output, tempHash);
    resetRoundingMode();
}

void *allocExecutableMemory(size_t size, bool hugePages)
{
    return corvex::OsMemory::allocateExecutableMemory(size, hugePages);
}

void *allocLargePagesMemory(size_t size)
{
    return corvex::OsMemory::allocateLargePagesMemory(size);
}

void freePagedMemory(void *p, size_t size)
{
    corvex::OsMemory::freeLargePagesMemory(p, size);
}

void setScratchpadPrefetchMode(int /*mode*/) {}

void setInitAvx2(int /*value*/) {}

void setHugePagesJit(bool enabled)
{
    hugePagesJitFlag = enabled;
}

bool hugePagesJit()
{
    return hugePagesJitFlag;
}

} // namespace randomx
