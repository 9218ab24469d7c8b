#pragma once

#include <cstdint>

#include "corvex/backend/NonceAllocator.h"
#include "corvex/gpu/opencl/OclCl.h"
#include "corvex/gpu/opencl/OclDevice.h"
#include "corvex/gpu/opencl/OclPlatform.h"
#include "corvex/gpu/opencl/OclThread.h"
#include "corvex/runtime/Algorithm.h"

namespace corvex {

class IMiner;

// One OpenCL worker thread: the job's algorithm, one affinity of a profile
// thread, copies of its device, platform and thread, and where jobs come
// from. ctx is the backend's context, set once the context exists. Copied
// by value into the worker.
class OclLaunchData
{
public:
    static constexpr uint32_t kBackend = NonceAllocator::OPENCL;

    OclLaunchData(const IMiner *miner, const Algorithm &algorithm, const OclDevice &device,
                  const OclPlatform &platform, const OclThread &thread, bool cache, int64_t affinity) :
        algorithm(algorithm), cache(cache), affinity(affinity), miner(miner), device(device), platform(platform),
        thread(thread)
    {}

    static const char *tag();

    // Same algorithm and the same thread settings.
    bool isEqual(const OclLaunchData &other) const
    {
        return algorithm == other.algorithm && thread == other.thread;
    }
    bool operator==(const OclLaunchData &other) const { return isEqual(other); }
    bool operator!=(const OclLaunchData &other) const { return !isEqual(other); }

    cl_context ctx = nullptr;
    Algorithm algorithm;
    bool cache;
    int64_t affinity;
    const IMiner *miner;
    OclDevice device;
    OclPlatform platform;
    OclThread thread;
};

} // namespace corvex
