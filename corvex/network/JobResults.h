#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvex/network/Job.h"

namespace corvex {

class IJobResultListener;
struct GpuShareHashing;

// One batch of candidate nonces from one GPU dispatch.
struct GpuResultBundle
{
    GpuResultBundle(const Job &job, const uint32_t *nonces, size_t count, uint32_t deviceIndex) :
        job(job),
        nonces(nonces, nonces + count),
        deviceIndex(deviceIndex)
    {}

    Job job;
    std::vector<uint32_t> nonces;
    uint32_t deviceIndex;
};

// The process-wide share queue. Worker threads queue found shares and GPU
// candidate bundles from any thread; the event loop drains everything pending
// in one wake-up and hands the shares to the single listener: the CPU shares
// of a pass in queue order first, then the GPU candidates of that pass that
// pass a CPU re-check on the loop's worker-thread pool. Between setListener()
// and stop() the queue exists; queueing outside that time drops the share,
// and nothing queued or re-checked before stop() is delivered after it.
// stop() returns once no re-check runs on the pool (one under way ends at its
// next candidate), so the program may free the hashing state after it.
class JobResults
{
public:
    static constexpr uint32_t kKawPowEpochLength = 7500;

    // Event-loop thread.
    static void setListener(IJobResultListener *listener, bool hwAES);
    static void stop();

    // Any thread.
    static void submit(const Job &job, uint32_t nonce, const uint8_t *result);
    static void submit(const Job &job, uint32_t nonce, const uint8_t *result, const uint8_t *minerSignature);
    static void done(const Job &job);
    static void submitBundle(const Job &job, const uint32_t *nonces, size_t count, uint32_t deviceIndex);

    // Installs the hashing services used by the GPU re-check (event-loop thread).
    static void setHashing(const GpuShareHashing &hashing);
};

} // namespace corvex
