#pragma once

#include <memory>

#include "corvex/backend/IBackend.h"

namespace corvex {

class IMiningController;

// The CPU backend: for each job it picks the thread profile of the job's
// algorithm, builds the launch list and (re)starts one worker thread per
// entry when the list differs from the running one. When every thread has
// reported, it prints the READY line ("READY threads <ready>/<total>"), which
// the desktop application reads. Loop thread, except start(), which every
// worker thread calls once.
class CpuBackend : public IBackend
{
public:
    explicit CpuBackend(IMiningController *controller);
    ~CpuBackend() override;

    CpuBackend(const CpuBackend &)            = delete;
    CpuBackend &operator=(const CpuBackend &) = delete;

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
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace corvex
