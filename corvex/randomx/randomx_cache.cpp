#include "corvex/randomx/randomx.h"

#include "corvex/randomx/dataset.h"

#include <algorithm>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace randomx {

randomx_cache *createCache(uint32_t /*flags*/, uint8_t *memory)
{
    if (memory == nullptr) {
        return nullptr;
    }
    randomx_cache *cache = nullptr;
    try {
        // Without a JIT on this platform every cache is initialised and read by the interpreter.
        cache              = new randomx_cache();
        cache->memory      = memory;
        cache->jit         = nullptr;
        cache->initialize  = &initCacheInterpreted;
        cache->datasetInit = &computeDatasetRange;
    }
    catch (const std::exception &) {
        delete cache;
        return nullptr;
    }
    return cache;
}

void releaseCache(randomx_cache *cache)
{
    delete cache;
}

void initCache(randomx_cache *cache, const void *key, size_t keySize)
{
    cache->initialize(cache, key, keySize);
}

randomx_dataset *createDataset(uint8_t *memory)
{
    if (memory == nullptr) {
        return nullptr;
    }
    auto *dataset   = new (std::nothrow) randomx_dataset();
    if (dataset != nullptr) {
        dataset->memory = memory;
    }
    return dataset;
}

void releaseDataset(randomx_dataset *dataset)
{
    delete dataset;
}

uint8_t *datasetMemory(randomx_dataset *dataset)
{
    return dataset->memory;
}

unsigned long datasetItemCount()
{
    return DatasetItemCount;
}

void initDataset(randomx_dataset *dataset, randomx_cache *cache, unsigned long startItem, unsigned long itemCount)
{
    cache->datasetInit(cache, dataset->memory + startItem * CacheLineSize, uint32_t(startItem),
                       uint32_t(startItem + itemCount));
}

void initDatasetParallel(randomx_dataset *dataset, randomx_cache *cache, unsigned threads)
{
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    const uint32_t total = DatasetItemCount;
    if (threads == 1) {
        initDataset(dataset, cache, 0, total);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(threads);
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
