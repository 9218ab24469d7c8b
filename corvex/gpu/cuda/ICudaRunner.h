#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

class Job;

// The plug-in calls of one CUDA worker thread for one algorithm family. Made,
// used and destroyed on the worker's thread, except jobEarlyNotification,
// which the event-loop thread may call while run() is under way.
class ICudaRunner
{
public:
    virtual ~ICudaRunner() = default;

    // Nonces per batch.
    virtual size_t intensity() const = 0;
    // Nonces reserved per batch.
    virtual size_t batchSize() const = 0;
    // Hashes the last batch actually did.
    virtual size_t processedHashes() const = 0;
    // Makes the runner's own context and prepares the device; false: this
    // runner cannot mine (reported).
    virtual bool init() = 0;
    // One batch from startNonce; *count nonces below the target land in
    // nonces (a count above 16 is the plug-in's fault: the caller reads at
    // most 16). False: the plug-in failed (reported).
    virtual bool run(uint32_t startNonce, uint32_t *count, uint32_t *nonces) = 0;
    // A new job; blob is the worker's copy with its nonce and stays valid
    // until the next set. False: the plug-in failed (reported).
    virtual bool set(const Job &job, uint8_t *blob) = 0;
    // False while what the job needs is not there yet (the RandomX dataset of
    // its seed is being built): the worker waits for it, or for a newer job,
    // before it calls set.
    virtual bool isReady(const Job &) const { return true; }
    // A new job is coming (event-loop thread).
    virtual void jobEarlyNotification(const Job &job) = 0;
};

} // namespace corvex
