#pragma once

#include <functional>
#include <memory>

#include "corvex/backend/IBackend.h"

namespace corvex {

class CudaConfig;
class CudaMiningBackendPrivate;
class IMiner;

// The backend that mines on the CUDA plug-in's GPUs. Made by the mining
// core beside the CPU and OpenCL backends; its constructor prints the CUDA
// lines of the start-up summary (a "disabled" line, with the reason, while
// the section is off, the plug-in cannot be loaded or has no devices; the
// devices are listed once). On each job it turns the profile of the job's
// algorithm into launch entries and (re)starts one worker thread per entry
// when the list changed or a thread's loop ended on a failure. Every
// operation runs on the event-loop thread
// except start(), which each worker thread calls once.
class CudaMiningBackend : public IBackend
{
public:
    // config gives the current "cuda" section (read on the event-loop thread
    // at every job); miner is where workers read the job.
    using ConfigSource = std::function<const CudaConfig &()>;

    CudaMiningBackend(ConfigSource config, const IMiner *miner);
    // Stops the threads, releases the devices, then closes the plug-in.
    ~CudaMiningBackend() override;

    CudaMiningBackend(const CudaMiningBackend &)            = delete;
    CudaMiningBackend &operator=(const CudaMiningBackend &) = delete;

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
    std::unique_ptr<CudaMiningBackendPrivate> d;
};

} // namespace corvex
