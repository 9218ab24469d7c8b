#pragma once
// What the OpenCL and CUDA backends print alike: the summary's "disabled"
// line, the "use profile" and "stopped" lines, the per-thread hash-rate
// table, and the start-up count of a launch's threads with its READY line.
// The printers run on the event-loop thread; GpuLaunchStatus::report on
// every worker thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace corvex {

class HashrateHistory;

// " * " and the label in 13 columns, "disabled" and the reason (with its own
// leading blank) in red; null: no reason.
void printGpuDisabled(const char *label, const char *reason);
// "<tag> use profile  <name>  (<n> thread[s]) scratchpad <KB> KB".
void printGpuProfile(const char *tag, const char *profile, size_t threads, size_t scratchpadBytes);
// "<tag> disabled (<reason>)" at warning level: a job this backend cannot mine.
void printGpuJobDisabled(const char *tag, const char *reason);
// "<tag> stopped (<ms> ms)".
void printGpuStopped(const char *tag, uint64_t ms);

struct GpuHashrateRow
{
    int64_t affinity;
    uint32_t device;
    const char *busId;
    const char *name;
};

// The table of a running launch: "| <label> # | AFFINITY | 10s ..." then one
// row per thread (history row i + 1) and the totals (row 0). The unit is
// MH/s for the whole table when a total reaches 1 000 000 H/s. nameColor is
// the escape sequence before each device name ("" for none).
void printGpuHashrate(const char *label, const HashrateHistory &history, const std::vector<GpuHashrateRow> &rows,
                      const char *nameColor);


// The reports of one launch's threads. start() on the loop thread before
// the threads run; report() once per thread, from that thread: the report
// that completes the launch logs "<tag> READY threads started/total (ms)"
// (the count in yellow when some failed) or, when none started,
// "<tag> disabled (failed to start threads)".
class GpuLaunchStatus
{
public:
    void start(size_t threads);
    // True for the report that completes the launch.
    bool report(bool ready, const char *tag);

private:
    std::mutex m_mutex;
    size_t m_errors      = 0;
    size_t m_started     = 0;
    size_t m_threads     = 0;
    uint64_t m_startTime = 0;
};

} // namespace corvex
