#pragma once

#include <cstdint>

namespace corvex {

class IBackend;

// Receives the start and the end (or failure) of a benchmark run from
// BenchmarkSession, all on the event-loop thread. Keep the slot order.
class IBenchmarkListener
{
public:
    virtual ~IBenchmarkListener() = default;

    // hashSum: the process-wide sum when the last thread finished; diff is 0;
    // doneTime: steady-clock ms at which the last thread finished.
    virtual void onBenchmarkDone(uint64_t hashSum, uint64_t diff, uint64_t doneTime) = 0;
    // startTime: steady-clock ms when the backend's threads were started.
    virtual void onBenchmarkStart(uint64_t startTime, uint32_t threads, IBackend *backend) = 0;
    // A backend cannot run the job: the run ends without a result.
    virtual void onBenchmarkFailed(const char *reason) = 0;
};

} // namespace corvex
