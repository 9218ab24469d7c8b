#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvex/backend/IMiner.h"
#include "corvex/gpu/opencl/OclConfig.h"
#include "corvex/gpu/opencl/OclMiningBackend.h"
#include "corvex/network/GpuShareHashing.h"
#include "corvex/network/IJobResultListener.h"
#include "corvex/network/Job.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/LogCapture.h"

namespace corvex {
namespace test {

// The job the workers read, as the mining core holds it.
class JobSource : public IMiner
{
public:
    Job job() const override;
    void set(const Job &job);

private:
    mutable std::mutex m_mutex;
    Job m_job;
};


// The results the share queue hands on (on the loop thread).
class ResultRecorder : public IJobResultListener
{
public:
    void onJobResult(const JobResult &result) override { results.push_back(result); }
    size_t count(const char *jobId) const;

    std::vector<JobResult> results;
};


// Lines of the capture that contain text.
size_t countLines(const LogCapture &log, const std::string &text);


// An OpenCL backend over a configuration section (the "opencl" object), with
// the job source it reads and the recorder behind the share queue, which
// checks every result with the hashing given. The log capture starts before
// the backend; the backend ends, then the share queue stops, with the rig.
class OclBackendRig
{
public:
    OclBackendRig(const std::string &section, const GpuShareHashing &hashing);
    ~OclBackendRig();

    OclMiningBackend &backend() { return *m_backend; }

    // What the mining core does with a job: the source holds it, the
    // workers re-read it, the backend takes it.
    void hand(const Job &job);
    // Before the first job: nonces from 0, mining not paused.
    static void start();
    // Hands the job and runs the loop until a result of it arrives (false
    // past the seconds).
    bool mines(const Job &job, int seconds = 240);

    OclConfig config;
    JobSource source;
    ResultRecorder recorder;
    LogCapture log;

private:
    std::unique_ptr<OclMiningBackend> m_backend;
};

} // namespace test
} // namespace corvex
