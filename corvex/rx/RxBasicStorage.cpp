/*
 * Keeps a single dataset with its cache for every node, and answers dataset requests only after a
 * completed build for the matching seed. init clears the ready flag first. When the algorithm
 * changes, it switches the RandomX variant configuration and invalidates the cache. It allocates
 * memory when none is held (a failure is retried on the next init), then builds and sets ready
 * from the build's result. The private record owns the dataset and frees it with itself.
 */
#include "corvex/rx/RxBasicStorage.h"

#include "corvex/network/Job.h"
#include "corvex/rx/RxCache.h"
#include "corvex/rx/RxDataset.h"
#include "corvex/rx/RxSeed.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

// The result is clamped to 0 when the clock reads no later than start, so the unsigned conversion
// never sees a negative difference.
unsigned long long elapsedSince(double start)
{
    const double now = SteadyClock::milliseconds();
    return now > start ? static_cast<unsigned long long>(now - start) : 0;
}

} // namespace

class RxBasicStoragePrivate
{
public:
    ~RxBasicStoragePrivate() { delete dataset; }

    bool allocate(bool hugePages, bool oneGbPages, RxConfig::Mode mode)
    {
        const double start = SteadyClock::milliseconds();
        // The dataset is always made with its own cache on node 0; the mode decides inside
        // RxDataset whether the dataset part gets memory.
        dataset = new RxDataset(hugePages, oneGbPages, true, mode, 0);

        // Without a cache record nothing can be hashed, so the whole object is dropped and dataset
        // stays null for the next init to retry.
        if (dataset->cache() == nullptr || dataset->cache()->get() == nullptr) {
            delete dataset;
            dataset = nullptr;
            Logger::print(6, "%s\x1b[1;31mfailed to allocate RandomX memory\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m",
                          LogTag::randomx(), elapsedSince(start));
            return false;
        }

        printAllocStatus(start);
        return true;
    }

    void printAllocStatus(double start) const
    {
        // A missing dataset beside a working cache means light mode, reported as a warning rather
        // than a failure.
        if (dataset->get() == nullptr) {
            Logger::print(4, "\x1b[0m%s\x1b[1;33mfailed to allocate RandomX dataset, switching to slow mode\x1b[0;37m (%llu ms)\x1b[0m",
                          LogTag::randomx(), elapsedSince(start));
            return;
        }

        const HugePagesInfo pages = dataset->hugePages();
        // Green when every page is huge, yellow when only some are, red when none are.
        const char *colour      = pages.hugePages == pages.total ? "\x1b[1;32m"
                                  : pages.hugePages > 0          ? "\x1b[1;33m"
                                                                 : "\x1b[1;31m";
        // The sizes in parentheses are the fixed dataset and cache sizes in MB, not measured
        // values.
        Logger::print(6,
                      "%s\x1b[1;32mallocated\x1b[0m\x1b[1;36m %zu MB\x1b[0m\x1b[0;37m (%zu+%zu)\x1b[0m huge pages %s%1.0f%% %u/%u\x1b[0m %sJIT\x1b[0;37m (%llu ms)\x1b[0m",
                      LogTag::randomx(), pages.size >> 20, size_t(2080), size_t(256), colour, pages.percent(),
                      static_cast<unsigned>(pages.hugePages), static_cast<unsigned>(pages.total),
                      dataset->cache()->isJit() ? "\x1b[1;32m+" : "\x1b[1;31m-", elapsedSince(start));
    }

    // True only after a build for seed finished unstopped; dataset() checks it together with the
    // seed.
    bool ready         = false;
    RxDataset *dataset = nullptr;
    RxSeed seed;
};

RxBasicStorage::RxBasicStorage() : d_ptr(new RxBasicStoragePrivate()) {}

RxBasicStorage::~RxBasicStorage() = default;

bool RxBasicStorage::isAllocated() const
{
    return d_ptr->dataset != nullptr && d_ptr->dataset->cache() != nullptr && d_ptr->dataset->cache()->get() != nullptr;
}

HugePagesInfo RxBasicStorage::hugePages() const
{
    return d_ptr->dataset != nullptr ? d_ptr->dataset->hugePages() : HugePagesInfo();
}

RxDataset *RxBasicStorage::dataset(const Job &job, uint32_t /*nodeId*/) const
{
    // The node is ignored because one dataset serves all nodes. Null is returned during a build,
    // after a failed one, or for another algorithm or seed.
    if (!d_ptr->ready || !d_ptr->seed.isEqual(job.algorithm(), job.seed())) {
        return nullptr;
    }
    return d_ptr->dataset;
}

void RxBasicStorage::init(const RxSeed &seed, uint32_t threads, bool hugePages, bool oneGbPages, RxConfig::Mode mode,
                          int priority, const std::atomic<bool> &stop)
{
    // Cleared before anything else, so dataset() answers null while the build runs and after a
    // failed or stopped one.
    d_ptr->ready = false;

    if (seed.algorithm().id() != d_ptr->seed.algorithm().id()) {
        randomx::selectConfig(seed.algorithm().id());
        // The cache's Argon2 fill and programs depend on the variant, not only on the seed bytes.
        if (d_ptr->dataset != nullptr && d_ptr->dataset->cache() != nullptr) {
            d_ptr->dataset->cache()->invalidate();
        }
    }
    d_ptr->seed = seed;

    // Memory is taken only when none is held; a failed allocation returns with ready still false.
    if (d_ptr->dataset == nullptr && !d_ptr->allocate(hugePages, oneGbPages, mode)) {
        return;
    }

    const double start = SteadyClock::milliseconds();
    d_ptr->ready       = d_ptr->dataset->init(seed.data(), threads, priority, &stop);
    if (d_ptr->ready) {
        Logger::print(6, "%s\x1b[1;32mdataset ready\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m", LogTag::randomx(),
                      elapsedSince(start));
    }
}

} // namespace corvex
