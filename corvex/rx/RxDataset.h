#pragma once
// The RandomX dataset of one NUMA node with its memory and, usually, its cache. In light mode
// (by configuration or when memory is short) there is no dataset and hashing runs on the cache.
// Scratchpads are handed out of the block only when it sits on 1 GB pages (never here).
// Errors: memory that could not be had leaves get() or cache() null, init answers false and
// tryAllocateScratchpad null; no call throws.

#include "corvex/backend/MemoryBlock.h"
#include "corvex/rx/RxConfig.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace randomx {
struct Dataset;
} // namespace randomx

namespace corvex {

class RxCache;

class RxDataset
{
public:
    static constexpr size_t kMaxSize     = 2080ull * 1024 * 1024;
    static constexpr size_t kScratchpad  = 0x200000;

    RxDataset(bool hugePages, bool oneGbPages, bool withCache, RxConfig::Mode mode, uint32_t node);
    // Cache only, no dataset (takes ownership of the cache).
    explicit RxDataset(RxCache *cache);
    ~RxDataset();
    RxDataset(const RxDataset &) = delete;
    RxDataset &operator=(const RxDataset &) = delete;

    // Initialises the cache for the seed (only when it changed) and, with a dataset, every item
    // on `threads` threads at `priority`. False without a usable cache, or when stop was set
    // during the build (checked between batches of items): the dataset is then incomplete.
    bool init(const std::vector<uint8_t> &seed, uint32_t threads, int priority,
              const std::atomic<bool> *stop = nullptr);

    HugePagesInfo hugePages(bool withCache = true) const;
    bool isHugePages() const;
    bool isOneGbPages() const;
    size_t size(bool withCache = true) const;
    uint8_t *tryAllocateScratchpad();
    void *raw() const;
    void setRaw(const void *source);

    RxConfig::Mode mode() const { return m_mode; }
    uint32_t node() const { return m_node; }
    randomx::Dataset *get() const { return m_dataset; }
    RxCache *cache() const { return m_cache; }
    // Gives a dataset made without cache its cache (owned from then on).
    void setCache(RxCache *cache) { m_cache = cache; }

    // The item ranges [first, end) that `threads` initialisation threads take, in order.
    static std::vector<std::pair<uint32_t, uint32_t>> splitItems(uint32_t itemCount, uint32_t threads);

private:
    void allocate(bool hugePages, bool oneGbPages);

    RxConfig::Mode m_mode       = RxConfig::MODE_FAST;
    uint32_t m_node             = 0;
    randomx::Dataset *m_dataset = nullptr;
    RxCache *m_cache            = nullptr;
    size_t m_scratchpadLimit    = 0;
    std::atomic<size_t> m_scratchpadOffset{ 0 };
    std::unique_ptr<MemoryBlock> m_memory;
};

} // namespace corvex
