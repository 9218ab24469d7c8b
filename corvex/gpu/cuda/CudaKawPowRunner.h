#pragma once

#include <cstdint>

#include "corvex/gpu/cuda/CudaBaseRunner.h"

namespace corvex {

// KawPow batches. Every job hands the plug-in the light cache, the first DAG
// items and the DAG size of its epoch (built or reused under
// KawPowCache::mutex, which stays held while the plug-in reads them); the
// batch starts from the 64-bit nonce in the worker's blob. A new job stops a
// batch under way (kawPowStopHash from the event-loop thread), and only the
// hashes done count.
class CudaKawPowRunner : public CudaBaseRunner
{
public:
    using CudaBaseRunner::CudaBaseRunner;

    size_t processedHashes() const override;
    bool run(uint32_t startNonce, uint32_t *count, uint32_t *nonces) override;
    bool set(const Job &job, uint8_t *blob) override;
    void jobEarlyNotification(const Job &job) override;

private:
    const uint8_t *m_jobBlob  = nullptr;
    uint32_t m_skippedHashes  = 0;
};

} // namespace corvex
