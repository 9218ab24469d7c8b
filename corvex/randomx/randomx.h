#pragma once
// The RandomX library surface: caches, datasets and virtual machines over caller-owned memory,
// and the hashing functions, single and pipelined. Failures are reported by null results.
// Every function reads the process-wide variant record randomx::currentConfig.

#include "corvex/randomx/superscalar.h"
#include "corvex/randomx/superscalar_code.h"

#include <cstddef>
#include <cstdint>

struct randomx_cache;
struct randomx_dataset;

namespace randomx {

class Vm;

using CacheInitFn   = void (*)(randomx_cache *cache, const void *key, size_t keySize);
using DatasetInitFn = void (*)(randomx_cache *cache, uint8_t *output, uint32_t startItem, uint32_t endItem);

// Flags of createVm and createCache. FlagJit gives compiled VMs and caches on arm64 and the
// interpreter of the same kind elsewhere (a cache's `jit` then stays null).
constexpr uint32_t FlagHardAes = 2;
constexpr uint32_t FlagFullMem = 4;
constexpr uint32_t FlagJit     = 8;

constexpr uint64_t CacheSize         = 268435456;   // 256 MB of Argon2d output
constexpr uint32_t CacheLineSize     = 64;
constexpr uint32_t CacheAccesses     = 8;           // superscalar programs per item
constexpr uint32_t DatasetItemCount  = 0x207FFFF;   // 34,078,719 items of 64 bytes
constexpr uint64_t DatasetSize       = uint64_t(DatasetItemCount) * CacheLineSize;
constexpr uint32_t DatasetExtraItems = 524287;      // 33,554,368 bytes beyond the 2 GiB base
constexpr uint32_t VmAreaCount       = 64;
constexpr size_t VmAreaSize          = 2 * 1024 * 1024;

randomx_cache *createCache(uint32_t flags, uint8_t *memory);
void releaseCache(randomx_cache *cache);
void initCache(randomx_cache *cache, const void *key, size_t keySize);

randomx_dataset *createDataset(uint8_t *memory);
void releaseDataset(randomx_dataset *dataset);
uint8_t *datasetMemory(randomx_dataset *dataset);
unsigned long datasetItemCount();
void initDataset(randomx_dataset *dataset, randomx_cache *cache, unsigned long startItem, unsigned long itemCount);

// Whole dataset on `threads` threads (0: all cores), each taking an equal share of the items.
void initDatasetParallel(randomx_dataset *dataset, randomx_cache *cache, unsigned threads);

// Null without cache and dataset, or when no memory could be had for the VM.
Vm *createVm(uint32_t flags, randomx_cache *cache, randomx_dataset *dataset, uint8_t *scratchpad, uint32_t node);
void setVmCache(Vm *vm, randomx_cache *cache);
void setVmDataset(Vm *vm, randomx_dataset *dataset);
// Destroys the VM and returns its place for reuse.
void destroyVm(Vm *vm);

void calculateHash(Vm *vm, const void *input, size_t inputSize, void *output);
void calculateHashFirst(Vm *vm, uint64_t (&tempHash)[8], const void *input, size_t inputSize);
void calculateHashNext(Vm *vm, uint64_t (&tempHash)[8], const void *nextInput, size_t nextInputSize, void *output);

// Platform memory for the JIT and the cache allocator; they throw std::runtime_error
// ("Failed to allocate executable memory", "Failed to allocate large pages memory") on failure.
void *allocExecutableMemory(size_t size, bool hugePages);
void *allocLargePagesMemory(size_t size);
void freePagedMemory(void *p, size_t size);

// Platform hooks kept for configuration; they do nothing here except store the JIT flag.
void setScratchpadPrefetchMode(int mode);
void setInitAvx2(int value);
void setHugePagesJit(bool enabled);
bool hugePagesJit();

} // namespace randomx

struct randomx_cache
{
    uint8_t *memory = nullptr;
    void *jit       = nullptr;
    randomx::CacheInitFn initialize     = nullptr;
    randomx::DatasetInitFn datasetInit  = nullptr;
    randomx::SuperscalarProgram programs[16];
    // Programs 0-7 decoded for the fast item computation, rebuilt by every initialisation.
    randomx::SuperscalarCode decoded[8];
};

struct randomx_dataset
{
    uint8_t *memory = nullptr;
};
