#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "corvex/backend/HashrateHistory.h"
#include "corvex/backend/IWorker.h"

namespace corvex {

// The base of every worker. Made on the worker's own thread: binds the
// thread's memory to the NUMA node of its processor and applies the
// configured priority (-1 leaves it). hashCount is written by the worker
// and read by the loop thread.
class WorkerBase : public IWorker
{
public:
    WorkerBase(size_t id, int64_t affinity, int priority);

    size_t id() const override          { return m_id; }
    int64_t affinity() const            { return m_affinity; }
    uint32_t node() const               { return m_node; }
    uint64_t hashCount() const          { return m_count.load(std::memory_order_relaxed); }

protected:
    void addHashes(uint64_t count)      { m_count.store(m_count.load(std::memory_order_relaxed) + count, std::memory_order_relaxed); }

    std::atomic<uint64_t> m_count{ 0 };
    const int64_t m_affinity;
    const size_t m_id;
    uint32_t m_node = 0;
};


// The base of the OpenCL and CUDA workers: a smoother of recent counts and a
// (count, time) sample, written by the worker after each kernel run
// (storeStats) and read by the loop thread (hashrateData) as one pair.
class GpuWorkerBase : public WorkerBase
{
public:
    GpuWorkerBase(size_t id, int64_t affinity, int priority, uint32_t deviceIndex);

    const MemoryBlock *memory() const override  { return nullptr; }
    size_t threads() const override             { return 1; }
    // rawHashes: the smoothed count 4 s before timeStamp; then the published
    // sample's count and time.
    void hashrateData(uint64_t &hashCount, uint64_t &timeStamp, uint64_t &rawHashes) const override;

    uint32_t deviceIndex() const                { return m_deviceIndex; }

protected:
    // Publishes hashCount at the current time (worker thread).
    void storeStats();

    const uint32_t m_deviceIndex;
    HashrateSmoother m_smoother;
    mutable std::mutex m_statsMutex;
    uint64_t m_statsCount = 0;
    uint64_t m_statsTime  = 0;
};

} // namespace corvex
