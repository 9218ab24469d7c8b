#pragma once

#include "corvex/gpu/cuda/CudaBaseRunner.h"

namespace corvex {

// RandomX batches ("rxHash"). The first job that reaches set() hands the
// plug-in the dataset prepared for the job's seed (none in light mode); later
// jobs never prepare again for this runner, even after a seed change.
class CudaRxRunner : public CudaBaseRunner
{
public:
    CudaRxRunner(size_t id, const CudaLaunchData &data);

    // blocks * threads, limited so that it times the scratchpad still fits
    // 64 bits, then cut to a multiple of 32.
    size_t intensity() const override           { return m_intensity; }
    size_t batchSize() const override           { return m_intensity; }
    size_t processedHashes() const override     { return m_intensity; }
    bool run(uint32_t startNonce, uint32_t *count, uint32_t *nonces) override;
    bool set(const Job &job, uint8_t *blob) override;

private:
    bool m_ready = false;
    const bool m_datasetHost;
    size_t m_intensity;
};

} // namespace corvex
