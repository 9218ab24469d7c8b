#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

class Job;
class MemoryBlock;

// One hashing thread's worker. It is made, self-tested and run on its own
// thread; the loop thread only samples it (hashrateData) and, for GPU
// workers, warns it of a coming job.
class IWorker
{
public:
    virtual ~IWorker() = default;

    // Known answers on the worker's own thread before it mines; false stops the thread.
    virtual bool selfTest() = 0;
    // The worker's hashing memory; null for GPU workers.
    virtual const MemoryBlock *memory() const = 0;
    // The thread index in the backend's launch list.
    virtual size_t id() const = 0;
    // Hashes per pass of the mining loop.
    virtual uint32_t intensity() const = 0;
    // Threads the worker occupies.
    virtual size_t threads() const = 0;
    // One sample: hashCount and timeStamp (steady-clock ms; the caller puts
    // the tick's time there) of the row, rawHashes for the total.
    virtual void hashrateData(uint64_t &hashCount, uint64_t &timeStamp, uint64_t &rawHashes) const = 0;
    virtual void jobEarlyNotification(const Job &job) = 0;
    // The mining loop; returns when the backend's job sequence reads 0.
    virtual void start() = 0;
};

} // namespace corvex
