#pragma once

#include <cstdint>

#include "corvex/backend/NonceAllocator.h"
#include "corvex/gpu/cuda/CudaThread.h"
#include "corvex/runtime/Algorithm.h"

namespace corvex {

class CudaDevice;
class IMiner;

// One running CUDA thread: the job's algorithm, its device (owned by the
// backend, whose device list outlives every launch), its profile thread and
// where workers read the job. Copied by value into the worker's record.
class CudaLaunchData
{
public:
    static constexpr uint32_t kBackend = NonceAllocator::CUDA;
    static const char *tag();

    CudaLaunchData(const IMiner *miner, const Algorithm &algorithm, const CudaThread &thread,
                   const CudaDevice &device) :
        algorithm(algorithm), device(&device), thread(thread), affinity(thread.affinity()), miner(miner)
    {}

    // The same family and memory size and an equal thread: running workers
    // can take the job. The device is not compared.
    bool isEqual(const CudaLaunchData &other) const
    {
        return algorithm.family() == other.algorithm.family() && algorithm.l3() == other.algorithm.l3() &&
               thread == other.thread;
    }
    bool operator==(const CudaLaunchData &other) const { return isEqual(other); }
    bool operator!=(const CudaLaunchData &other) const { return !isEqual(other); }

    Algorithm algorithm;
    const CudaDevice *device;
    CudaThread thread;
    int64_t affinity;
    const IMiner *miner;
};

} // namespace corvex
