/*
 * Allocates and builds one node's RandomX dataset and owns its cache. The constructor first
 * allocates the dataset block, skipped in light mode or, in auto mode, when physical memory is
 * below dataset plus cache. It then places the cache in the block after the dataset when the block
 * has 1 GB pages, and otherwise gives the cache its own block. init fills the cache for the seed,
 * then splits the dataset items into near-equal ranges, one per thread; each thread works in
 * batches and checks the stop flag between them. The destructor frees the dataset record, then the
 * cache, then the memory.
 */
#include "corvex/rx/RxDataset.h"

#include "corvex/rx/RxCache.h"
#include "corvex/randomx/randomx.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OsPlatform.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace corvex {

namespace {

// The memory auto mode requires, and the first scratchpad offset in a block with 1 GB pages.
constexpr size_t kCacheAndDataset = RxDataset::kMaxSize + RxCache::kSize;

uint64_t totalMemory()
{
    // sysconf answers -1 when it cannot tell, which makes the total 0 and so counts as too little
    // memory.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size  = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

// Items per batch: well under a second of work for one thread on a slow machine.
constexpr uint32_t kBatch = 16384;

void initRange(randomx::Dataset *dataset, randomx::Cache *cache, uint32_t first, uint32_t end, int priority,
               const std::atomic<bool> *stop)
{
    OsPlatform::setThreadPriority(priority);
    // A range of [0, 40000) is built as batches of 16384, 16384 and 7232 items, with a stop check
    // before each.
    for (uint32_t item = first; item < end; item += kBatch) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return;
        }
        randomx::initDataset(dataset, cache, item, std::min(kBatch, end - item));
    }
}

bool stopped(const std::atomic<bool> *stop)
{
    return stop != nullptr && stop->load();
}

} // namespace

RxDataset::RxDataset(bool hugePages, bool oneGbPages, bool withCache, RxConfig::Mode mode, uint32_t node)
    : m_mode(mode), m_node(node)
{
    allocate(hugePages, oneGbPages);

    if (isOneGbPages()) {
        // The cache is laid over the memory past the dataset, which it does not own; the block
        // frees it.
        m_cache = new RxCache(m_memory->data() + kMaxSize);
    }
    else if (withCache) {
        m_cache = new RxCache(hugePages, node);
    }
}

RxDataset::RxDataset(RxCache *cache) : m_cache(cache) {}

RxDataset::~RxDataset()
{
    randomx::releaseDataset(m_dataset);
    delete m_cache;
    m_memory.reset();
}

bool RxDataset::init(const std::vector<uint8_t> &seed, uint32_t threads, int priority, const std::atomic<bool> *stop)
{
    // Without a usable cache nothing can be built, so the answer is false and the dataset is left
    // as it was.
    if (m_cache == nullptr || m_cache->get() == nullptr) {
        return false;
    }
    // The cache is recomputed only for a new seed; its answer is not needed here.
    m_cache->init(seed, stop);
    // In light mode a filled cache is success unless the build was stopped.
    if (m_dataset == nullptr || stopped(stop)) {
        return !stopped(stop);
    }

    // Zero or one thread gives a single range, run on the calling thread without starting others.
    const auto ranges = splitItems(static_cast<uint32_t>(randomx::datasetItemCount()), threads < 2 ? 1 : threads);
    if (ranges.size() == 1) {
        initRange(m_dataset, m_cache->get(), ranges[0].first, ranges[0].second, priority, stop);
        return !stopped(stop);
    }

    std::vector<std::thread> workers;
    workers.reserve(ranges.size());
    for (const auto &range : ranges) {
        workers.emplace_back(initRange, m_dataset, m_cache->get(), range.first, range.second, priority, stop);
    }
    // Every worker is joined before the stop check, so no thread still writes the dataset when
    // init returns.
    for (auto &worker : workers) {
        worker.join();
    }
    return !stopped(stop);
}

HugePagesInfo RxDataset::hugePages(bool withCache) const
{
    HugePagesInfo info = m_memory ? m_memory->hugePages() : HugePagesInfo();
    if (withCache && m_cache != nullptr) {
        info += m_cache->hugePages();
    }
    return info;
}

bool RxDataset::isHugePages() const { return m_memory && m_memory->isHugePages(); }

bool RxDataset::isOneGbPages() const { return m_memory && m_memory->isOneGbPages(); }

size_t RxDataset::size(bool withCache) const
{
    const size_t datasetSize = m_dataset != nullptr ? kMaxSize : 0;
    if (!withCache || m_cache == nullptr) {
        return datasetSize;
    }
    return datasetSize + RxCache::kSize;
}

uint8_t *RxDataset::tryAllocateScratchpad()
{
    uint8_t *memory = static_cast<uint8_t *>(raw());
    if (memory == nullptr) {
        return nullptr;
    }
    // fetch_add gives concurrent callers disjoint 2 MB slices. With the limit at 0 (no 1 GB
    // pages), every offset exceeds it and the answer is null.
    const size_t offset = m_scratchpadOffset.fetch_add(kScratchpad);
    if (offset + kScratchpad > m_scratchpadLimit) {
        return nullptr;
    }
    return memory + offset;
}

void *RxDataset::raw() const
{
    return m_dataset != nullptr ? randomx::datasetMemory(m_dataset) : nullptr;
}

void RxDataset::setRaw(const void *source)
{
    if (m_dataset != nullptr) {
        // Copies kMaxSize bytes, so source must hold a whole dataset.
        memcpy(randomx::datasetMemory(m_dataset), source, kMaxSize);
    }
}

std::vector<std::pair<uint32_t, uint32_t>> RxDataset::splitItems(uint32_t itemCount, uint32_t threads)
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    if (threads == 0) {
        threads = 1;
    }
    for (uint32_t i = 0; i < threads; ++i) {
        // The products are computed in 64 bits so they cannot overflow. For example, 10 items on 3
        // threads give [0,3), [3,6) and [6,10).
        const auto first = static_cast<uint32_t>(uint64_t(itemCount) * i / threads);
        const auto end   = static_cast<uint32_t>(uint64_t(itemCount) * (i + 1) / threads);
        ranges.emplace_back(first, end);
    }
    return ranges;
}

void RxDataset::allocate(bool hugePages, bool oneGbPages)
{
    if (m_mode == RxConfig::MODE_LIGHT) {
        Logger::print(3, "\x1b[0m%s\x1b[1;31mfast RandomX mode disabled by config", LogTag::randomx());
        return;
    }
    // A totalMemory of 0 also lands here, so an unknown memory size means no dataset.
    if (m_mode == RxConfig::MODE_AUTO && totalMemory() < kCacheAndDataset) {
        Logger::print(3, "\x1b[0m%s\x1b[1;31mnot enough memory for RandomX dataset", LogTag::randomx());
        return;
    }

    // 1 GB pages are never granted on this platform, so the block holds the dataset alone.
    m_memory.reset(new MemoryBlock(kMaxSize, hugePages, oneGbPages, false, m_node, 64));
    // Scratchpads come only from a block with 1 GB pages, starting after dataset and cache and
    // ending at the block's capacity.
    if (m_memory->isOneGbPages()) {
        m_scratchpadOffset = kCacheAndDataset;
        m_scratchpadLimit  = m_memory->capacity();
    }
    m_dataset = randomx::createDataset(m_memory->data());
    // Without a dataset record the block is freed, leaving the object in light mode on its cache.
    if (m_dataset == nullptr) {
        m_memory.reset();
    }
}

} // namespace corvex
