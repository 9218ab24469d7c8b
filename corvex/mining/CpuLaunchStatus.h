#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

#include "corvex/backend/HugePagesInfo.h"

namespace corvex {

class Algorithm;
class IWorker;
class MemoryBlock;

// The bookkeeping of one CPU launch: which threads came up, their lanes and
// memory, and the READY line once every thread has reported. The caller
// serialises the calls (the backend's mutex).
struct CpuLaunchStatus
{
    void reset(const Algorithm &algorithm, size_t entries, uint64_t now);
    // A thread's report: its worker when ready (worker may be null otherwise).
    void report(const IWorker *worker, bool ready);
    bool isComplete() const { return errors + started == total; }
    // "READY threads <ready>/<total> (<lanes>) huge pages ... memory ... KB
    // (<ms> ms)", or the error line when no thread came up.
    void printReady(uint64_t now) const;

    std::set<const MemoryBlock *> memories;
    HugePagesInfo hugePages;
    size_t errors      = 0;
    size_t memory      = 0;
    size_t started     = 0;
    size_t threads     = 0;
    size_t total       = 0;
    size_t ways        = 0;
    uint64_t startTime = 0;
};

} // namespace corvex
