#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "corvex/backend/LaneJob.h"
#include "corvex/backend/WorkerBase.h"
#include "corvex/gpu/cuda/CudaLaunchData.h"

namespace corvex {

class ICudaRunner;

// One CUDA worker thread. Made on its thread from a launch entry, it makes
// the runner of the algorithm's family (none for Argon2, or when the
// runner's init fails: the self-test then fails), then loops: take the
// current job, run one batch, hand the found nonces to the share queue, reserve
// the next range, count the hashes. A batch's count is read as at most 16,
// the size of the nonce array. It idles while mining is paused or the
// backend's threads are not all up, and while the job's RandomX dataset is
// being built (a newer job ends that wait); it ends when the CUDA job
// sequence reads 0 or the plug-in fails (reported).
class CudaWorker : public GpuWorkerBase
{
public:
    // data is copied.
    CudaWorker(size_t id, const CudaLaunchData &data);
    ~CudaWorker() override;

    bool selfTest() override                { return m_runner != nullptr; }
    uint32_t intensity() const override;
    void jobEarlyNotification(const Job &job) override;
    void start() override;

    const ICudaRunner *runner() const       { return m_runner.get(); }

    // The backend's ready flag: every thread of the last start has reported.
    // Stored by the backend (release), read by every worker (acquire).
    static void setReady(bool ready);
    static bool isReady();

private:
    bool consumeJob();

    const CudaLaunchData m_data;
    std::unique_ptr<ICudaRunner> m_runner;
    LaneJob<1> m_job;
};

} // namespace corvex
