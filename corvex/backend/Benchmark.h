#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

class IBackend;

// One backend's view of a running benchmark, shared by the backend and its
// worker set: the worker set starts it after starting its threads, feeds it
// the hash count each tick and asks whether the run is over; the mining
// core has it print the progress line. Event-loop thread only.
class Benchmark
{
public:
    Benchmark(size_t threads, IBackend *backend) : m_backend(backend), m_threads(threads) {}

    // Starts the run's clock and tells the run's listener.
    void start();
    // Stores the hash count; true when the run is over.
    bool tick(uint64_t hashes);
    // The progress line, its time taken at now (steady-clock ms); nothing
    // before the start or the first hashes.
    void printProgress() const;
    void printProgress(uint64_t now) const;

    uint64_t hashes() const     { return m_hashes; }
    uint64_t startTime() const  { return m_startTime; }

private:
    IBackend *m_backend;
    size_t m_threads;
    uint64_t m_hashes    = 0;
    uint64_t m_startTime = 0;
};

} // namespace corvex
