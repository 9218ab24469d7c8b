#pragma once

#include <cstdint>

#include <rapidjson/document.h>

#include "corvex/runtime/String.h"

namespace corvex {

class Algorithm;
class ApiCall;
class Benchmark;
class HashrateHistory;
class IWorker;
class Job;

// One way of hashing (CPU, OpenCL, CUDA). The mining core owns one of each
// and calls them on the event-loop thread, except start(), which each
// worker thread calls once.
class IBackend
{
public:
    virtual ~IBackend() = default;

    // Switched on and usable.
    virtual bool isEnabled() const = 0;
    // A profile with at least one thread exists for the algorithm.
    virtual bool isEnabled(const Algorithm &algorithm) const = 0;
    // Samples the hash counts; false when this backend's benchmark has finished.
    virtual bool tick(uint64_t ticks) = 0;
    // The running launch's history; null while no thread runs.
    virtual const HashrateHistory *hashrate() const = 0;
    virtual const String &profileName() const = 0;
    virtual const String &type() const = 0;
    virtual void execCommand(char key) = 0;
    // A new job is coming (before the mining core stores it).
    virtual void prepare(const Job &job) = 0;
    virtual void printHashrate(bool details) = 0;
    virtual void printHealth() = 0;
    // Chooses the profile and launch list for the job; restarts the threads
    // when the list changed.
    virtual void setJob(const Job &job) = 0;
    // On a worker thread after its self-test: records under the backend's
    // mutex whether the thread came up and, when ready, runs the worker's
    // mining loop on this thread and returns when it ends. With ready false
    // it returns at once (worker may be null then); it may also be called so
    // on the loop thread for a thread that could not be created.
    virtual void start(IWorker *worker, bool ready) = 0;
    virtual void stop() = 0;
    virtual rapidjson::Value toJSON(rapidjson::Document &doc) const = 0;
    virtual void handleRequest(ApiCall &call) = 0;
    // The running benchmark, or null.
    virtual Benchmark *benchmark() const = 0;
    virtual void printBenchProgress() const = 0;
};

// The log tag of a backend type number (0 CPU, 1 OpenCL, 2 CUDA; anything
// else is the CPU's).
const char *backendTag(uint32_t backend);

} // namespace corvex
