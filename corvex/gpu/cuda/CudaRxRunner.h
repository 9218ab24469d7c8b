#pragma once

#include <cstdint>
#include <vector>

#include "corvex/gpu/cuda/CudaBaseRunner.h"
#include "corvex/network/Job.h"

namespace corvex {

// RandomX batches ("rxHash"). set() hands the plug-in the dataset of the
// job's seed ("rxPrepare") when the runner has none yet, when the seed
// changed, and with dataset_host when the seed's dataset lies elsewhere in
// memory; other jobs only change the blob. In light mode there is no dataset
// memory: the plug-in gets null. A job whose dataset is still being built is
// not ready (the worker waits for it). The host dataset is held while
// rxPrepare takes it and for each batch (Rx::acquire): the next seed's build
// waits for that, not longer.
class CudaRxRunner : public CudaBaseRunner
{
public:
    // What the owner of the datasets holds for a job: built (ready) or not,
    // and the dataset memory and its size without the cache (null and 0
    // while not ready and in light mode).
    struct DatasetView
    {
        bool ready         = false;
        const void *memory = nullptr;
        size_t size        = 0;
    };
    using DatasetSource = DatasetView (*)(const Job &job);

    // Null restores the default source, the miner's RandomX manager (node 0),
    // whose ready answers hold the dataset until Rx::release. A source given
    // here holds nothing unless release is given: then every ready answer of
    // source is matched by one call of release.
    static void setDatasetSource(DatasetSource source, void (*release)() = nullptr);

    CudaRxRunner(size_t id, const CudaLaunchData &data);

    // blocks * threads, limited so that it times the scratchpad still fits
    // 64 bits, then cut to a multiple of 32.
    size_t intensity() const override           { return m_intensity; }
    size_t batchSize() const override           { return m_intensity; }
    // None after a batch that found its seed's dataset gone from the host.
    size_t processedHashes() const override     { return m_skipped ? 0 : m_intensity; }
    bool run(uint32_t startNonce, uint32_t *count, uint32_t *nonces) override;
    bool set(const Job &job, uint8_t *blob) override;
    bool isReady(const Job &job) const override;

private:
    bool m_ready   = false;
    bool m_skipped = false;
    Job m_job;                              // the job of the last set, for the batches' holds
    const bool m_datasetHost;
    size_t m_intensity;
    std::vector<uint8_t> m_seed;            // the seed of the prepared dataset
    const void *m_prepared = nullptr;       // the memory handed over with it
};

} // namespace corvex
