#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

class Algorithm;
class IBackend;
class IBenchmarkListener;

// The process-wide state of one benchmark run: its size (the nonces to
// hash), the hashing threads still busy, the time the last one finished and
// the wake-up that carries the completion to the event loop; beside it the
// process-wide hash sum and the built-in reference sums.
//
// At most one run exists. create, destroy, setSize and start run on the
// event-loop thread; onThreadDone, fail, addHash and hashSum on any thread (a
// thread that finishes after destroy finds no run). The listener is not
// owned and must outlive the run.
class BenchmarkSession
{
public:
    // Makes the run (replacing an earlier one) with no thread pending.
    static void create(IBenchmarkListener *listener, uint32_t size);
    // Ends the run without a completion; nothing when no run exists.
    static void destroy();
    // True when no run exists: never made, completed or destroyed.
    static bool isFinished();
    // The run size; 0 when no run exists.
    static uint32_t size();
    static void setSize(uint32_t size);

    // The built-in sum of the standard job: the one-thread table when threads
    // is 1, else the other; 0 when the algorithm or the size has no entry.
    static uint64_t referenceHash(const Algorithm &algorithm, uint32_t size, uint32_t threads);

    // The backend started its threads: threads become pending, the listener
    // hears onBenchmarkStart. Returns the start time (steady-clock ms); 0
    // when no run exists.
    static uint64_t start(size_t threads, IBackend *backend);
    // A hashing thread reached the run size. The last of the pending threads
    // wakes the event loop, which calls the listener's onBenchmarkDone with
    // the hash sum and the latest finishing time, then ends the run.
    static void onThreadDone();
    // A backend cannot run the run's job (no threads for it, none started):
    // the event loop calls the listener's onBenchmarkFailed with the reason,
    // then ends the run; a completion still due is not delivered. Any
    // thread; the first reason counts; nothing when no run exists.
    static void fail(const char *reason);

    // The exclusive-or of bytes 24..31 (little-endian) of every benchmark
    // hash of this process; 0 at start, never reset.
    static void addHash(const uint8_t *hash);
    static uint64_t hashSum();
};

} // namespace corvex
