/*
 * Keeps one RandomX dataset per listed NUMA node behind RxNUMAStorage, with the work done in
 * RxNUMAStoragePrivate. allocateNodes starts one thread per node; each thread binds itself to its
 * node and allocates a fast-mode dataset there. Unless some dataset uses 1 GB pages, one more
 * thread then allocates a cache on the first listed node, and the cache is attached to the home
 * dataset. initDatasets computes the dataset whose entry holds the cache and copies its raw memory
 * into every other node's dataset, one thread per node. Each batch of threads is joined before the
 * next step reads what they filled in.
 */
#include "corvex/rx/RxNUMAStorage.h"

#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/ICpuInfo.h"
#include "corvex/network/Job.h"
#include "corvex/rx/RxCache.h"
#include "corvex/rx/RxDataset.h"
#include "corvex/rx/RxSeed.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OsPlatform.h"
#include "corvex/runtime/SteadyClock.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace corvex {

namespace {

// Answers 0 when the clock reads no later than start, so a negative difference never wraps to a
// huge unsigned value.
unsigned long long elapsedSince(double start)
{
    const double now = SteadyClock::milliseconds();
    return now > start ? static_cast<unsigned long long>(now - start) : 0;
}

// Walks the topology's NUMA node objects and matches the operating-system index; null when the
// machine has no node with that index.
hwloc_obj_t findNode(hwloc_topology_t topology, uint32_t nodeId)
{
    hwloc_obj_t node = nullptr;
    while ((node = hwloc_get_next_obj_by_type(topology, HWLOC_OBJ_NUMANODE, node)) != nullptr) {
        if (node->os_index == nodeId) {
            return node;
        }
    }
    return nullptr;
}

// Pages are placed when first written, by the policy of the writing thread: a block bound to its
// node keeps its pages there whichever thread (initialisation, copy) writes them first.
void bindMemory(uint32_t nodeId, const void *memory, size_t size)
{
    hwloc_topology_t topology = CpuInfoFacade::info()->topology();
    // A missing topology or node, or null memory, leaves the block unbound without any report.
    hwloc_obj_t node          = topology != nullptr ? findNode(topology, nodeId) : nullptr;
    if (node != nullptr && memory != nullptr) {
        hwloc_set_area_membind(topology, memory, size, node->nodeset, HWLOC_MEMBIND_BIND, HWLOC_MEMBIND_BYNODESET);
    }
}

// Chooses one of three codes: all pages huge, some huge, or none.
const char *hugePagesColour(const HugePagesInfo &pages)
{
    if (pages.hugePages == pages.total) {
        return "\x1b[1;32m";
    }
    return pages.hugePages > 0 ? "\x1b[1;33m" : "\x1b[1;31m";
}

} // namespace

class RxNUMAStoragePrivate
{
public:
    explicit RxNUMAStoragePrivate(const std::vector<uint32_t> &nodes)
    {
        // A node listed twice is one node.
        for (uint32_t node : nodes) {
            if (std::find(nodeset.begin(), nodeset.end(), node) == nodeset.end()) {
                nodeset.push_back(node);
            }
        }
        threads.reserve(nodeset.size());
    }

    // Joining first ensures no allocation or copy thread is still writing into the map or the
    // cache when they are freed. A cache attached to a dataset is not deleted here.
    ~RxNUMAStoragePrivate()
    {
        joinThreads();
        // A cache that found no dataset to belong to.
        if (cache != nullptr && !isAttached(cache)) {
            delete cache;
        }
        for (auto &entry : datasets) {
            delete entry.second;
        }
    }

    // The dataset that holds the cache: the first listed node that has one.
    RxDataset *home() const
    {
        for (uint32_t node : nodeset) {
            auto it = datasets.find(node);
            if (it != datasets.end()) {
                return it->second;
            }
        }
        return nullptr;
    }

    // Only dataset entries already in the map are reused, so a call after a failed cache
    // allocation starts threads only for nodes still lacking a dataset.
    bool allocateNodes(bool hugePages, bool oneGbPages)
    {
        const double start = SteadyClock::milliseconds();

        for (uint32_t node : nodeset) {
            if (datasets.count(node) == 0) {
                threads.emplace_back(&RxNUMAStoragePrivate::allocate, this, node, hugePages, oneGbPages);
            }
        }
        // The node threads insert under the mutex, and the map is read only after every one of
        // them has joined.
        joinThreads();

        // none_of is true on an empty map, so a cache is still made when every node failed.
        // Example: nodes {0,1}, with node 1 on 1 GB pages, gives ownCache false and no cache.
        const bool ownCache = std::none_of(datasets.begin(), datasets.end(),
                                           [](const auto &entry) { return entry.second->isOneGbPages(); });
        if (ownCache && cache == nullptr) {
            threads.emplace_back(&RxNUMAStoragePrivate::allocateCache, this, nodeset.front(), hugePages);
            joinThreads();
            // Leaves allocated false, so the next init retries; the datasets already made are
            // kept.
            if (cache == nullptr) {
                return false;
            }
        }

        if (!datasets.empty()) {
            // Attaches the cache only once, to the first listed node that has a dataset.
            if (cache != nullptr && !isAttached(cache)) {
                home()->setCache(cache);
            }
            printAllocStatus(start);
        }
        else {
            // Slow mode: one entry, under the first listed node, wraps the cache alone.
            datasets[nodeset.front()] = new RxDataset(cache);
            Logger::print(4, "\x1b[0m%s\x1b[1;33mfailed to allocate RandomX datasets, switching to slow mode\x1b[0;37m (%llu ms)\x1b[0m",
                          LogTag::randomx(), elapsedSince(start));
        }

        allocated = true;
        return true;
    }

    void initDatasets(uint32_t threadCount, int priority, const std::atomic<bool> &stop)
    {
        const double start = SteadyClock::milliseconds();

        // Takes the last entry, in node-id order, whose dataset has a cache; that dataset is
        // computed and serves as the copy source.
        uint32_t sourceNode = 0;
        RxDataset *source   = nullptr;
        for (const auto &entry : datasets) {
            if (entry.second->cache() != nullptr) {
                sourceNode = entry.first;
                source     = entry.second;
            }
        }
        // When init answers false, ready stays false and no copy runs.
        if (source == nullptr || !source->init(seed.data(), threadCount, priority, &stop)) {
            return;
        }
        Logger::print(6, "%s\x1b[1;36m#%u \x1b[0m\x1b[1;32mdataset ready\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m",
                      LogTag::randomx(), sourceNode, elapsedSince(start));

        const void *memory = source->raw();
        if (memory != nullptr && datasets.size() > 1) {
            for (const auto &entry : datasets) {
                if (entry.second != source) {
                    threads.emplace_back(copyDataset, entry.second, entry.first, memory);
                }
            }
            joinThreads();
        }

        // Set only after every copy thread has joined, so dataset() never hands out a half-copied
        // node.
        ready = true;
    }

    // Set once allocation has succeeded and never cleared, so memory is taken only once.
    bool allocated     = false;
    // Cleared at the start of every init; dataset() answers null until it is set again.
    bool ready         = false;
    // Owned here until a dataset holds it.
    RxCache *cache     = nullptr;
    RxSeed seed;
    std::map<uint32_t, RxDataset *> datasets;
    // Holds one batch at a time; every batch is joined before its caller returns.
    std::vector<std::thread> threads;
    std::vector<uint32_t> nodeset;

private:
    bool isAttached(const RxCache *c) const
    {
        return std::any_of(datasets.begin(), datasets.end(),
                           [c](const auto &entry) { return entry.second->cache() == c; });
    }

    // Waits for every thread started so far and empties the list, so the next batch starts from
    // nothing.
    void joinThreads()
    {
        for (std::thread &thread : threads) {
            thread.join();
        }
        threads.clear();
    }

    void allocate(uint32_t node, bool hugePages, bool oneGbPages)
    {
        const double start = SteadyClock::milliseconds();
        // Binding first places this thread's allocation on the node; a node that cannot be bound
        // gets no dataset.
        if (!RxNUMAStorage::bindToNUMANode(node)) {
            skipped(node, "can't bind memory");
            return;
        }

        auto *dataset = new RxDataset(hugePages, oneGbPages, false, RxConfig::MODE_FAST, node);
        // A null get() means the dataset memory could not be taken.
        if (dataset->get() == nullptr) {
            skipped(node, "failed to allocate dataset");
            delete dataset;
            return;
        }
        bindMemory(node, dataset->raw(), dataset->size(false));

        // Several node threads insert into the same map at once.
        std::lock_guard<std::mutex> lock(m_mutex);
        datasets.emplace(node, dataset);
        const HugePagesInfo pages = dataset->hugePages(false);
        Logger::print(6,
                      "%s\x1b[1;36m#%u \x1b[0m\x1b[1;32mallocated\x1b[0m\x1b[1;36m %zu MB\x1b[0m huge pages %s%3.0f%%\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m",
                      LogTag::randomx(), node, pages.size >> 20,
                      pages.isFullyAllocated() && pages.total > 0 ? "\x1b[1;32m" : "\x1b[1;31m", pages.percent(),
                      elapsedSince(start));
    }

    void allocateCache(uint32_t node, bool hugePages)
    {
        const double start = SteadyClock::milliseconds();
        // The binding result is ignored here, so the cache is still made when the node cannot be
        // bound.
        RxNUMAStorage::bindToNUMANode(node);

        auto *made = new RxCache(hugePages, node);
        if (made->get() == nullptr) {
            delete made;
            Logger::print(6, "%s\x1b[1;31mfailed to allocate RandomX memory\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m",
                          LogTag::randomx(), elapsedSince(start));
            return;
        }
        // Binds the whole RxCache::kSize bytes to the node.
        bindMemory(node, made->get()->memory, RxCache::kSize);

        std::lock_guard<std::mutex> lock(m_mutex);
        cache                   = made;
        const HugePagesInfo pages = made->hugePages();
        Logger::print(6,
                      "%s\x1b[1;36m#%u \x1b[0m\x1b[1;32mallocated\x1b[0m\x1b[1;36m %4zu MB\x1b[0m huge pages %s%3.0f%%\x1b[0m %sJIT\x1b[0;37m (%llu ms)\x1b[0m",
                      LogTag::randomx(), node, RxCache::kSize >> 20,
                      pages.isFullyAllocated() && pages.total > 0 ? "\x1b[1;32m" : "\x1b[1;31m", pages.percent(),
                      made->isJit() ? "\x1b[1;32m+" : "\x1b[1;31m-", elapsedSince(start));
    }

    void printAllocStatus(double start) const
    {
        // Sums the huge-page counts over every dataset. Example: 10 of 10 and 4 of 10 give 14/20,
        // which takes the middle colour.
        HugePagesInfo pages;
        for (const auto &entry : datasets) {
            pages += entry.second->hugePages();
        }
        Logger::print(6,
                      "%s\x1b[1;36m-- \x1b[0m\x1b[1;32mallocated\x1b[0m\x1b[1;36m %4zu MB\x1b[0m huge pages %s%3.0f%% %u/%u\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m",
                      LogTag::randomx(), pages.size >> 20, hugePagesColour(pages), pages.percent(),
                      static_cast<unsigned>(pages.hugePages), static_cast<unsigned>(pages.total),
                      elapsedSince(start));
    }

    static void skipped(uint32_t node, const char *reason)
    {
        Logger::print(4, "%s\x1b[1;36m#%u \x1b[0m\x1b[1;31mskipped\x1b[0m\x1b[0;33m (%s)\x1b[0m", LogTag::randomx(), node,
                      reason);
    }

    // Runs on its own thread per target; the target's memory was bound to its node at allocation,
    // so the copied pages stay there.
    static void copyDataset(RxDataset *target, uint32_t node, const void *source)
    {
        const double start = SteadyClock::milliseconds();
        target->setRaw(source);
        Logger::print(6, "%s\x1b[1;36m#%u \x1b[0m\x1b[1;32mdataset ready\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m",
                      LogTag::randomx(), node, elapsedSince(start));
    }

    std::mutex m_mutex;
};

RxNUMAStorage::RxNUMAStorage(const std::vector<uint32_t> &nodeset) : d_ptr(new RxNUMAStoragePrivate(nodeset)) {}

RxNUMAStorage::~RxNUMAStorage() = default;

bool RxNUMAStorage::isAllocated() const { return d_ptr->allocated; }

// Zeros until allocation has succeeded.
HugePagesInfo RxNUMAStorage::hugePages() const
{
    HugePagesInfo pages;
    if (d_ptr->allocated) {
        for (const auto &entry : d_ptr->datasets) {
            pages += entry.second->hugePages();
        }
    }
    return pages;
}

RxDataset *RxNUMAStorage::dataset(const Job &job, uint32_t nodeId) const
{
    // Null while a build runs or for any other algorithm or seed.
    if (!d_ptr->ready || !d_ptr->seed.isEqual(job.algorithm(), job.seed())) {
        return nullptr;
    }
    auto it = d_ptr->datasets.find(nodeId);
    // A node without its own dataset gets the home one. Example: nodes {0,1} with node 1 skipped:
    // a worker on node 1 gets node 0's dataset.
    return it != d_ptr->datasets.end() ? it->second : d_ptr->home();
}

void RxNUMAStorage::init(const RxSeed &seed, uint32_t threads, bool hugePages, bool oneGbPages,
                         RxConfig::Mode /*mode*/, int priority, const std::atomic<bool> &stop)
{
    // Cleared first, so dataset() answers null during the whole rebuild.
    d_ptr->ready = false;

    // The variant is switched only when the algorithm id changes.
    if (seed.algorithm().id() != d_ptr->seed.algorithm().id()) {
        randomx::selectConfig(seed.algorithm().id());
        // The cache's Argon2 fill and programs depend on the variant, not only on the seed bytes.
        for (const auto &entry : d_ptr->datasets) {
            if (entry.second->cache() != nullptr) {
                entry.second->cache()->invalidate();
            }
        }
    }
    // Stored before allocation, because initDatasets reads the seed from here.
    d_ptr->seed = seed;

    // Allocates on the first call, or again after an earlier call could not make the cache.
    if (!d_ptr->allocated && !d_ptr->allocateNodes(hugePages, oneGbPages)) {
        return;
    }
    d_ptr->initDatasets(threads, priority, stop);
}

bool RxNUMAStorage::bindToNUMANode(uint32_t nodeId)
{
    const ICpuInfo *cpu       = CpuInfoFacade::info();
    hwloc_topology_t topology = cpu->topology();
    if (topology == nullptr) {
        return false;
    }
    hwloc_obj_t node = findNode(topology, nodeId);
    if (node == nullptr || !cpu->membind(node->nodeset)) {
        return false;
    }
    // Also pins the thread to the node's first processing unit; a node with an empty cpuset (first
    // answers -1) keeps its memory binding but gets no affinity.
    const int pu = hwloc_bitmap_first(node->cpuset);
    if (pu >= 0) {
        OsPlatform::setThreadAffinity(static_cast<uint64_t>(pu));
    }
    return true;
}

} // namespace corvex
