#pragma once
// The RandomX library surface: caches, datasets and virtual machines over caller-owned memory,
// and the hashing functions, single and pipelined. Every function reads the process-wide variant
// record randomx::currentConfig.
//
// Failure: a call that can fail answers null and leaves nothing behind; no call throws.
// Threads: caches and datasets are read by any number of VMs at once, and are written only by their
// init calls, which no VM may overlap. A VM is used by one thread at a time. createVm and destroyVm
// may be called from any thread.

#include "corvex/randomx/superscalar.h"
#include "corvex/randomx/superscalar_code.h"

#include <cstddef>
#include <cstdint>

namespace randomx {

class Vm;
struct Cache;
struct Dataset;

using CacheInitFn   = void (*)(Cache *cache, const void *key, size_t keySize);
using DatasetInitFn = void (*)(Cache *cache, uint8_t *output, uint32_t startItem, uint32_t endItem);

// Flags of createVm and createCache. kFlagJit gives compiled VMs and caches on arm64 and the
// interpreter of the same kind elsewhere (a cache's `jit` then stays null).
constexpr uint32_t kFlagHardAes = 2;
constexpr uint32_t kFlagFullMem = 4;
constexpr uint32_t kFlagJit     = 8;

constexpr uint64_t kCacheSize         = 268435456;   // 256 MB of Argon2d output
constexpr uint32_t kCacheLineSize     = 64;
constexpr uint32_t kCacheAccesses     = 8;           // superscalar programs per item
constexpr uint32_t kDatasetItemCount  = 0x207FFFF;   // 34,078,719 items of 64 bytes
constexpr uint64_t kDatasetSize       = uint64_t(kDatasetItemCount) * kCacheLineSize;
constexpr uint32_t kDatasetExtraItems = 524287;      // 33,554,368 bytes beyond the 2 GiB base
constexpr uint32_t kVmAreaCount       = 64;
constexpr size_t kVmAreaSize          = 2 * 1024 * 1024;

// A cache over kCacheSize bytes at memory, which stays the caller's. Null for null memory or when
// the record or, with kFlagJit on arm64, its code buffer could not be had (the JIT's memory is
// taken here, so initCache and the VMs' hashing calls cannot fail).
Cache *createCache(uint32_t flags, uint8_t *memory);
void releaseCache(Cache *cache);   // the record and its code, not the memory; null does nothing
void initCache(Cache *cache, const void *key, size_t keySize);

// A dataset over kDatasetSize bytes at memory, which stays the caller's. Null for null memory.
Dataset *createDataset(uint8_t *memory);
void releaseDataset(Dataset *dataset);   // the record, not the memory
uint8_t *datasetMemory(Dataset *dataset);
unsigned long datasetItemCount();
// Items [startItem, startItem + itemCount) from the cache, on the calling thread. Items depend only
// on the cache and their number: disjoint ranges may be computed at once on several threads.
void initDataset(Dataset *dataset, Cache *cache, unsigned long startItem, unsigned long itemCount);

// The whole dataset on `threads` threads of its own (0: one per logical processor), each computing
// an equal share of the items, the last one the remainder; with 1 it runs on the calling thread.
// Returns when every item is written. The threads are not placed on any processor or node.
void initDatasetParallel(Dataset *dataset, Cache *cache, unsigned threads);

// A VM hashing over the cache (light) or, with kFlagFullMem, the dataset; its scratchpad of
// currentConfig.scratchpadL3 bytes stays the caller's. Null without the cache or dataset its flags
// need, or when no memory could be had for the VM (with kFlagJit on arm64, its code buffer too).
// node picks the area its memory comes from.
Vm *createVm(uint32_t flags, Cache *cache, Dataset *dataset, uint8_t *scratchpad, uint32_t node);
void setVmCache(Vm *vm, Cache *cache);
void setVmDataset(Vm *vm, Dataset *dataset);
// Destroys the VM and returns its place for reuse; null does nothing.
void destroyVm(Vm *vm);

// The 32-byte hash of input into output.
void calculateHash(Vm *vm, const void *input, size_t inputSize, void *output);
// The pipeline: calculateHashFirst once, then calculateHashNext any number of times on the same VM
// and tempHash; each Next writes the hash of the input given to the call before it (First's or the
// previous Next's) and takes nextInput as the one the following call hashes. tempHash carries the
// 64-byte Blake2b digest of the input waiting to be hashed from one call to the next; the caller
// only keeps it (REQUIRES: 16-byte aligned). Any other hashing on the VM ends the pipeline: start
// again with calculateHashFirst.
void calculateHashFirst(Vm *vm, uint64_t (&tempHash)[8], const void *input, size_t inputSize);
void calculateHashNext(Vm *vm, uint64_t (&tempHash)[8], const void *nextInput, size_t nextInputSize, void *output);

// Platform memory for the JIT and the cache allocator; null when the system refuses it.
void *allocExecutableMemory(size_t size, bool hugePages);
void *allocLargePagesMemory(size_t size);
void freePagedMemory(void *p, size_t size);

// Platform hooks kept for configuration; they do nothing here except store the JIT flag.
void setScratchpadPrefetchMode(int mode);
void setInitAvx2(int value);
void setHugePagesJit(bool enabled);
bool hugePagesJit();

struct Cache
{
    uint8_t *memory           = nullptr;
    void *jit                 = nullptr;
    CacheInitFn initialize    = nullptr;
    DatasetInitFn datasetInit = nullptr;
    SuperscalarProgram programs[16];
    // Programs 0-7 decoded for the fast item computation, rebuilt by every initialisation.
    SuperscalarCode decoded[8];
};

struct Dataset
{
    uint8_t *memory = nullptr;
};

} // namespace randomx
