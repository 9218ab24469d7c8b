#pragma once
// Where the RandomX datasets of the current seed live. init runs on the queue's background
// thread; the other calls come while no build runs.
// Errors: a failed or stopped build leaves dataset() null; no call throws.

#include "corvex/backend/HugePagesInfo.h"
#include "corvex/rx/RxConfig.h"

#include <atomic>
#include <cstdint>

namespace corvex {

class Job;
class RxDataset;
class RxSeed;

class IRxStorage
{
public:
    virtual ~IRxStorage() = default;

    virtual bool isAllocated() const = 0;
    virtual HugePagesInfo hugePages() const = 0;
    // The ready dataset for the job's algorithm and seed, else null.
    virtual RxDataset *dataset(const Job &job, uint32_t nodeId) const = 0;
    // Builds the datasets of a seed; once stop is set the build ends early (between batches of
    // items) and leaves nothing ready.
    virtual void init(const RxSeed &seed, uint32_t threads, bool hugePages, bool oneGbPages, RxConfig::Mode mode,
                      int priority, const std::atomic<bool> &stop) = 0;
};

} // namespace corvex
