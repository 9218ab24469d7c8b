#pragma once

#include <cstdint>
#include <memory>

#include "corvex/gpu/opencl/OclBaseRunner.h"
#include "corvex/gpu/opencl/OclKernel.h"

namespace corvex {

// "ethash_calculate_dag_item": DAG items from the light cache.
class EthashDagItemKernel : public OclKernel
{
public:
    explicit EthashDagItemKernel(cl_program program) : OclKernel(program, "ethash_calculate_dag_item") {}

    // dagItems and lightItems count 64-byte items.
    void setArgs(uint32_t start, cl_mem lightCache, cl_mem dag, uint32_t dagItems, uint32_t lightItems);
    void setStart(uint32_t start) { setArg(0, start); }
    void enqueue(cl_command_queue queue, size_t global, size_t local);
};


// The KawPow runner: per epoch the light cache is uploaded and the DAG
// computed on the device; per ProgPoW period the search kernel comes from
// the program cache (OclKawPow). A round searches intensity nonces rounded
// down to whole work-groups; a hit, or a new job announced on the control
// queue, ends it early, and the work-groups skipped are not counted.
// set and run on the worker thread; jobEarlyNotification on the event-loop
// thread.
class OclKawPowRunner : public OclBaseRunner
{
public:
    static constexpr uint32_t kMaxResults = 15;
    static constexpr uint32_t kDagChunk   = 262144;

    OclKawPowRunner(size_t index, const OclLaunchData &data);
    ~OclKawPowRunner() override;

    uint32_t processedHashes() const override  { return m_intensity - m_skippedHashes; }
    void build() override;
    void init() override;
    void run(uint32_t nonce, uint32_t *results) override;
    void set(const Job &job, uint8_t *blob) override;
    void jobEarlyNotification(const Job &job) override;

    // The DAG bytes of an epoch; tests make it smaller.
    virtual uint64_t dagSize(uint32_t epoch) const;

    uint32_t workGroupSize() const      { return m_workGroupSize; }
    uint32_t dagWorkGroupSize() const   { return m_dagWorkGroupSize; }
    cl_mem dag() const                  { return m_dag; }
    cl_mem stopFlag() const             { return m_stop; }

private:
    const uint8_t *m_jobBlob     = nullptr;
    uint32_t m_skippedHashes     = 0;
    uint32_t m_blockHeight       = 0;
    int32_t m_epoch              = -1;
    cl_mem m_lightCache          = nullptr;
    size_t m_lightCacheSize      = 0;
    size_t m_lightCacheCapacity  = 0;
    cl_mem m_dag                 = nullptr;
    size_t m_dagCapacity         = 0;
    std::unique_ptr<EthashDagItemKernel> m_dagKernel;
    cl_kernel m_searchKernel     = nullptr;
    uint32_t m_workGroupSize     = 256;
    uint32_t m_dagWorkGroupSize  = 64;
    cl_command_queue m_controlQueue = nullptr;
    cl_mem m_stop                = nullptr;
};

} // namespace corvex
