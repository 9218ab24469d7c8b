#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "corvex/backend/LaneJob.h"
#include "corvex/backend/WorkerBase.h"
#include "corvex/gpu/opencl/OclLaunchData.h"

namespace corvex {

class OclBaseRunner;
class OclSharedData;

// One OpenCL worker thread: made on its thread from a launch entry, it makes
// the runner of the algorithm's family (none for Argon2, or when the runner
// cannot be built: the self-test then fails), then loops: take the current
// job, run one round of the runner's intensity, hand found nonces to the
// share queue, count the hashes, reserve the next range. The loop idles while
// mining is paused or the backend's threads are not all up, and while the
// job's RandomX dataset is being built (a newer job ends that wait); it ends
// when the OpenCL job sequence reads 0 or a runner call fails (logged).
class OclWorker : public GpuWorkerBase
{
public:
    OclWorker(size_t id, const OclLaunchData &data);
    ~OclWorker() override;

    bool selfTest() override                        { return m_runner != nullptr; }
    uint32_t intensity() const override;
    void jobEarlyNotification(const Job &job) override;
    void start() override;

    const OclBaseRunner *runner() const             { return m_runner.get(); }

    // The backend's ready flag: every thread of the last start has reported.
    // Stored by the backend (release), read by every worker (acquire).
    static void setReady(bool ready);
    static bool isReady();

    // The worker failure line: "thread #id failed with error text".
    static void printError(size_t id, const char *error);

private:
    bool consumeJob();

    const OclLaunchData m_data;
    const IMiner *m_miner;
    std::unique_ptr<OclBaseRunner> m_runner;
    OclSharedData &m_shared;
    LaneJob<1> m_job;
};

} // namespace corvex
