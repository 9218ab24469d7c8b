/*
 * Makes and frees cache and dataset records over caller-owned memory, choosing at creation whether
 * a cache is initialised by the interpreter or the arm64 JIT. Datasets are filled by handing item
 * ranges to the cache's datasetInit function, either on the calling thread or split across worker
 * threads that all finish before the call returns.
 */
#include "corvex/randomx/randomx.h"

#include "corvex/randomx/dataset.h"
#include "corvex/randomx/jit_compiler_a64.h"

#include <algorithm>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace randomx {

Cache *createCache(uint32_t flags, uint8_t *memory)
{
    if (memory == nullptr) {
        return nullptr;
    }
    Cache *cache = nullptr;
    try {
        cache              = new Cache();
        cache->memory      = memory;
        cache->jit         = nullptr;
        cache->initialize  = &initCacheInterpreted;
        cache->datasetInit = &computeDatasetRange;
        // Where the JIT's code cannot run, a JIT cache is an interpreted one.
        if (JitCompilerAvailable && (flags & kFlagJit) != 0) {
            auto *jit         = new JitCompilerA64(false);
            cache->jit        = jit;
            cache->initialize = &initCacheJit;
            jit->reserve();   // initCache then maps nothing, so it cannot fail
        }
    }
    catch (const std::exception &) {
        // releaseCache accepts the null left when new Cache() threw, and frees a JIT already
        // created before reserve() failed.
        releaseCache(cache);
        return nullptr;
    }
    return cache;
}

void releaseCache(Cache *cache)
{
    if (cache != nullptr) {
        // The cast is needed because jit is stored as void*; a null jit makes this a no-op.
        delete static_cast<JitCompilerA64 *>(cache->jit);
    }
    delete cache;
}

void initCache(Cache *cache, const void *key, size_t keySize)
{
    cache->initialize(cache, key, keySize);
}

Dataset *createDataset(uint8_t *memory)
{
    if (memory == nullptr) {
        return nullptr;
    }
    auto *dataset   = new (std::nothrow) Dataset();
    if (dataset != nullptr) {
        dataset->memory = memory;
    }
    return dataset;
}

void releaseDataset(Dataset *dataset)
{
    delete dataset;
}

uint8_t *datasetMemory(Dataset *dataset)
{
    return dataset->memory;
}

unsigned long datasetItemCount()
{
    return kDatasetItemCount;
}

void initDataset(Dataset *dataset, Cache *cache, unsigned long startItem, unsigned long itemCount)
{
    // Item k lands at memory + 64k. Example: startItem 10, itemCount 5 computes items 10..14
    // starting at byte offset 640.
    cache->datasetInit(cache, dataset->memory + startItem * kCacheLineSize, uint32_t(startItem),
                       uint32_t(startItem + itemCount));
}

void initDatasetParallel(Dataset *dataset, Cache *cache, unsigned threads)
{
    if (threads == 0) {
        // hardware_concurrency may report 0, so max keeps at least one thread.
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    const uint32_t total = kDatasetItemCount;
    if (threads == 1) {
        initDataset(dataset, cache, 0, total);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(threads);
    // Example: 34,078,719 items on 4 threads gives share 8,519,679; the last thread starts at
    // 25,559,037 and takes 8,519,682.
    const uint32_t share = total / threads;
    for (unsigned t = 0; t < threads; ++t) {
        const uint32_t start = t * share;
        const uint32_t count = (t + 1 == threads) ? total - start : share;
        workers.emplace_back([=] { initDataset(dataset, cache, start, count); });
    }
    for (std::thread &w : workers) {
        w.join();
    }
}

} // namespace randomx
