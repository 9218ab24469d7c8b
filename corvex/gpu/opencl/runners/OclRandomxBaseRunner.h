#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "corvex/gpu/opencl/OclBaseRunner.h"
#include "corvex/gpu/opencl/runners/OclRandomxKernels.h"
#include "corvex/network/Job.h"

namespace corvex {

// What the RandomX runners share: per round, BLAKE2b of the blob with each
// hash's nonce, the AES scratchpad fill, then per chained program the AES
// entropy fill and the program run (execute, by the variant), the register
// file hashed into the next seed or, after the last program, the AES hash of
// the scratchpad and the final BLAKE2b; the share search on the device and
// one blocking read. Per hash the runner buffer holds 64 bytes of hash, L3 +
// 64 bytes of scratchpad, 2688 bytes of entropy and 4 bytes of rounding
// mode; the 2 GiB dataset is the device's shared buffer, written when the
// seed changes (or mapped over the host dataset with dataset_host, and mapped
// again when the job's dataset lies elsewhere). A job whose dataset is being
// built is not ready: the worker waits before it hands it over. The host
// dataset is held (OclSharedData::DatasetHold) for the copy and, with
// dataset_host, for each round; a round whose seed's dataset is gone from the
// host (the next seed's build waits) finds nothing and the worker moves on.
//
// The batch (intensity) is cut to a multiple of 64, at least 64: every
// kernel runs in work-groups that divide it. Made, used and destroyed on its
// worker thread; OpenCL failures throw as in OclBaseRunner.
class OclRandomxBaseRunner : public OclBaseRunner
{
public:
    static constexpr size_t kHashSize     = 64;
    static constexpr size_t kEntropySize  = 2688;
    static constexpr uint32_t kHashOffset = 192;

    OclRandomxBaseRunner(size_t index, const OclLaunchData &data);
    ~OclRandomxBaseRunner() override;

    size_t bufferSize() const override;
    void build() override;
    void init() override;
    void run(uint32_t nonce, uint32_t *results) override;
    // None after a round that found its seed's dataset gone from the host.
    uint32_t processedHashes() const override   { return m_skipped ? 0 : m_intensity; }
    void set(const Job &job, uint8_t *blob) override;
    // The dataset of the job's seed is on the device, or can be had for it.
    bool isReady(const Job &job) const override;

    uint32_t workersPerHash() const     { return m_workersPerHash; }
    uint32_t gcnVersion() const         { return m_gcnVersion; }
    // The buffers of a round, for checks.
    cl_mem hashes() const               { return m_hashes; }
    cl_mem scratchpads() const          { return m_scratchpads; }
    cl_mem entropy() const              { return m_entropy; }
    cl_mem datasetBuffer() const        { return m_dataset; }
    // The seed of the dataset last written to the device.
    const std::vector<uint8_t> &seed() const { return m_seed; }
    // Whole-dataset writes so far.
    size_t datasetWrites() const        { return m_datasetWrites; }

    // The parameters word of the variant: base-2 logarithms of L1 (bits 0-4),
    // L2 (5-9), L3 (10-14) and the program iterations (from 15).
    static uint32_t parameters(const Algorithm &algorithm);

protected:
    // Runs program i of the chain on every hash of the batch.
    virtual void execute(uint32_t programIndex) = 0;
    // The register areas the AES hash and BLAKE2b kernels read, and their stride.
    virtual cl_mem registers() const = 0;
    virtual uint32_t registersStride() const = 0;
    // Points the kernels that read the dataset at m_dataset, which changed.
    virtual void bindDataset() = 0;
    // m_dataset: the device's buffer (throws without one) or, with
    // dataset_host, the buffer there is over the host dataset (none before
    // the first job's set).
    void takeDataset();

    cl_mem m_dataset     = nullptr;
    cl_mem m_entropy     = nullptr;
    cl_mem m_hashes      = nullptr;
    cl_mem m_rounding    = nullptr;
    cl_mem m_scratchpads = nullptr;
    std::unique_ptr<Blake2bHashRegistersKernel> m_blake2bHashRegisters32;
    std::unique_ptr<Blake2bHashRegistersKernel> m_blake2bHashRegisters64;
    std::unique_ptr<Blake2bInitialHashKernel> m_blake2bInitialHash;
    std::unique_ptr<FillAesKernel> m_fillAes1Rx4Scratchpad;
    std::unique_ptr<FillAesKernel> m_fillAes4Rx4Entropy;
    std::unique_ptr<FindSharesKernel> m_findShares;
    std::unique_ptr<HashAesKernel> m_hashAes1Rx4;
    std::vector<uint8_t> m_seed;
    Job m_job;                             // the job of the last set, for the rounds' holds
    const void *m_datasetHost = nullptr;   // the host dataset m_dataset lies over
    uint32_t m_gcnVersion     = 12;
    uint32_t m_workersPerHash = 8;
    size_t m_datasetWrites    = 0;
    bool m_skipped            = false;
};

} // namespace corvex
