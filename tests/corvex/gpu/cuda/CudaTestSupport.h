#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/backend/IMiner.h"
#include "corvex/network/IJobResultListener.h"
#include "corvex/network/Job.h"
#include "corvex/network/JobResult.h"

namespace corvex {
namespace test {

rapidjson::Document parseJson(const char *text);
std::string toText(const rapidjson::Value &value);

// The mining core as the workers see it: the current job under a lock.
class JobHolder : public IMiner
{
public:
    Job job() const override;
    void set(const Job &job);

private:
    mutable std::mutex m_mutex;
    Job m_job;
};

// A job of the algorithm over a blob of zeros whose share difficulty is diff.
Job makeJob(Algorithm::Id algorithm, uint64_t diff, const char *id, size_t size = 76, uint64_t height = 0);

// Receives the share queue's checked results on the loop thread.
class ResultRecorder : public IJobResultListener
{
public:
    void onJobResult(const JobResult &result) override { results.push_back(result); }

    std::vector<JobResult> results;
};

// The share queue with the CPU hashing of CryptoNight, RandomX (over the
// datasets of Rx) and KawPow installed
// and the recorder as its listener, for the object's life.
class ShareQueue
{
public:
    ShareQueue();
    ~ShareQueue();

    ResultRecorder recorder;
};

} // namespace test
} // namespace corvex
