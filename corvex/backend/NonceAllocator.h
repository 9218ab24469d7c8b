#pragma once

#include <cstdint>

namespace corvex {

// The lock-free meeting point of the event-loop thread and every worker
// thread: the global pause flag, one job sequence per backend type (a worker
// whose sequence changed re-reads the job; 0 tells it to leave its loop) and
// one nonce counter per job source (0 the user's pools, 1 the donation
// pools) from which workers reserve blocks of consecutive nonces, so that no
// two threads hash the same nonce of a job. Process-wide; every call is safe
// from any thread. The flag starts set and the sequences at 1.
class NonceAllocator
{
public:
    enum Backend : uint32_t { CPU = 0, OPENCL = 1, CUDA = 2, BACKEND_MAX };

    static bool isPaused();
    static void setPaused(bool paused);

    static uint64_t sequence(uint32_t backend);
    // Adds 1 to every sequence: every worker re-reads the job.
    static void touch();
    // Adds 1 to one backend's sequence (the launcher, around starts and stops).
    static void touch(uint32_t backend);
    // Stores 0 into one backend's sequence: that backend's loops end.
    static void stopBackend(uint32_t backend);
    // Clears the pause flag, then stores 0 into every sequence: every worker
    // loop of every backend ends.
    static void stop();
    // The source's next nonce becomes 0.
    static void reset(uint8_t index);

    // Reserves count nonces of the source `index` under mask (of the form
    // 2^k - 1; the bits above it stay as the pool sent them) and merges the
    // first into the 32-bit nonce word at nonce (any alignment), and into the
    // following word for a mask wider than 32 bits. A block never crosses a
    // 2^32 boundary of the low word (such a block is skipped) and is never
    // shorter than count. False,
    // with the word untouched, for count 0, a mask that cannot hold one
    // block, or a used-up space; reaching the end of the space sets the pause
    // flag (the exact-fit block is still handed out).
    static bool next(uint8_t index, uint8_t *nonce, uint32_t count, uint64_t mask);

    // The source's counter, for tests and reports.
    static uint64_t counter(uint8_t index);
};

} // namespace corvex
