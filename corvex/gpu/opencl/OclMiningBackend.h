#pragma once

#include <functional>
#include <memory>

#include "corvex/backend/IBackend.h"

namespace corvex {

class IMiner;
class OclConfig;
class OclMiningBackendPrivate;

// The backend that mines on OpenCL GPUs. Made by the mining core beside the
// CPU and CUDA backends; its constructor prints the start-up summary (a
// "disabled" line while the "opencl" section is off, and then the library is
// not loaded). On each job it turns the profile of the job's algorithm into
// launch entries and (re)starts one worker thread per entry when the list
// changed or a thread's loop ended on a failure. A RandomX job in light mode
// (no dataset for the device) stops the threads with one "disabled" line.
// Every operation runs on the event-loop thread except start(), which each
// worker thread calls once.
class OclMiningBackend : public IBackend
{
public:
    // config gives the current "opencl" section (read on the event-loop
    // thread at every job); miner is where workers read the job.
    using ConfigSource = std::function<const OclConfig &()>;

    OclMiningBackend(ConfigSource config, const IMiner *miner);
    ~OclMiningBackend() override;

    OclMiningBackend(const OclMiningBackend &)            = delete;
    OclMiningBackend &operator=(const OclMiningBackend &) = delete;

    static const char *tag();

    bool isEnabled() const override;
    bool isEnabled(const Algorithm &algorithm) const override;
    bool tick(uint64_t ticks) override;
    const HashrateHistory *hashrate() const override;
    const String &profileName() const override;
    const String &type() const override;
    void execCommand(char key) override;
    void prepare(const Job &job) override;
    void printHashrate(bool details) override;
    void printHealth() override;
    void setJob(const Job &job) override;
    void start(IWorker *worker, bool ready) override;
    void stop() override;
    rapidjson::Value toJSON(rapidjson::Document &doc) const override;
    void handleRequest(ApiCall &call) override;
    Benchmark *benchmark() const override;
    void printBenchProgress() const override;

private:
    std::unique_ptr<OclMiningBackendPrivate> d_ptr;
};

} // namespace corvex
