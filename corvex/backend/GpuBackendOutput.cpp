/*
 * Formats the lines that the GPU backends print through Logger and counts one launch's thread
 * start-ups. printGpuHashrate reads three windows of the history's total row first, so that one
 * unit serves the whole table, then prints thread i from history row i + 1. GpuLaunchStatus keeps
 * its counters under its own mutex, so that worker threads can report concurrently, and only the
 * report that brings the counts to the launch size logs the outcome.
 */
#include "corvex/backend/GpuBackendOutput.h"

#include <cmath>

#include "corvex/backend/HashrateHistory.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

// Steady-clock milliseconds, used both for a launch's start time and for the elapsed time in its
// READY line.
uint64_t nowMs()
{
    return static_cast<uint64_t>(SteadyClock::milliseconds());
}

} // namespace


void printGpuDisabled(const char *label, const char *reason)
{
    // With a null reason all three trailing arguments are empty strings, so the line ends right
    // after "disabled".
    Logger::printRaw("\x1b[1;32m * \x1b[0m\x1b[1;37m%-13s\x1b[0m\x1b[1;31mdisabled\x1b[0m%s%s%s", label,
                     reason ? "\x1b[0;31m" : "", reason ? reason : "", reason ? "\x1b[0m" : "");
}


void printGpuProfile(const char *tag, const char *profile, size_t threads, size_t scratchpadBytes)
{
    // The KB figure is truncated: 2097152 bytes gives 2048 KB and 1500 bytes gives 1 KB. A count
    // of exactly 1 drops the plural "s".
    Logger::print(LogLevel::INFO,
                  "%s use profile \x1b[1;37;44m %s \x1b[0m (\x1b[1;36m%zu\x1b[0m thread%s) scratchpad \x1b[1;36m%zu KB\x1b[0m",
                  tag, profile, threads, threads == 1 ? "" : "s", scratchpadBytes / 1024);
}


void printGpuJobDisabled(const char *tag, const char *reason)
{
    Logger::print(LogLevel::WARNING, "%s \x1b[1;31mdisabled\x1b[0m\x1b[0;33m (%s)\x1b[0m", tag, reason);
}


void printGpuStopped(const char *tag, uint64_t ms)
{
    Logger::print(LogLevel::INFO, "%s\x1b[0;33m stopped\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m", tag,
                  static_cast<unsigned long long>(ms));
}


void printGpuHashrate(const char *label, const HashrateHistory &history, const std::vector<GpuHashrateRow> &rows,
                      const char *nameColor)
{
    // These are in the same order as the 10s, 60s and 15m columns (10000, 60000 and 900000 ms).
    const uint64_t windows[3] = { HashrateHistory::kShortInterval, HashrateHistory::kMediumInterval,
                                  HashrateHistory::kLargeInterval };
    double totals[3];
    bool mega = false;
    for (int i = 0; i < 3; ++i) {
        totals[i] = history.calc(0, windows[i]);
        // NaN (no data) becomes 0 so it cannot affect the unit choice; format() later prints such
        // a 0 as "n/a".
        if (!std::isnormal(totals[i])) {
            totals[i] = 0.0;
        }
        // A single total at or above 1e6 switches every column. For example, a 10 s total of 1 200
        // 000 H/s makes the table MH/s and prints it as 1.20.
        mega = mega || totals[i] >= 1000000.0;
    }
    const char *unit   = mega ? "MH/s" : " H/s";
    const double scale = mega ? 1e-6 : 1.0;

    Logger::printRaw("\x1b[1;37m| %6s # | AFFINITY | 10s %s | 60s %s | 15m %s |\x1b[0m", label, unit, unit, unit);

    // Each column has its own buffer, because the three formatted values must stay valid together
    // inside one printRaw call.
    char a[16], b[16], c[16];
    for (size_t i = 0; i < rows.size(); ++i) {
        const GpuHashrateRow &row = rows[i];
        // The first column is the row's position in rows, while its rates come from history row i
        // + 1, because row 0 holds the total.
        Logger::printRaw("| %8zu | %8lld | %8s | %8s | %8s |\x1b[1;36m #%u\x1b[0m\x1b[0;33m %s\x1b[0m%s %s\x1b[0m", i,
                         static_cast<long long>(row.affinity),
                         HashrateHistory::format(a, sizeof(a), history.calc(i + 1, windows[0]) * scale),
                         HashrateHistory::format(b, sizeof(b), history.calc(i + 1, windows[1]) * scale),
                         HashrateHistory::format(c, sizeof(c), history.calc(i + 1, windows[2]) * scale), row.device,
                         row.busId, nameColor, row.name);
    }

    Logger::printRaw("\x1b[1;37m|        - |        - | %8s | %8s | %8s |\x1b[0m",
                     HashrateHistory::format(a, sizeof(a), totals[0] * scale),
                     HashrateHistory::format(b, sizeof(b), totals[1] * scale),
                     HashrateHistory::format(c, sizeof(c), totals[2] * scale));
}


// Resetting every counter lets the same object serve the next launch; the start time feeds the
// READY line's elapsed milliseconds.
void GpuLaunchStatus::start(size_t threads)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errors    = 0;
    m_started   = 0;
    m_threads   = threads;
    m_startTime = nowMs();
}


bool GpuLaunchStatus::report(bool ready, const char *tag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++(ready ? m_started : m_errors);
    // Only the report that makes started + errors equal the thread count completes the launch.
    // With 4 threads, 3 ready and 1 failed, the fourth report logs 3/4 in yellow.
    if (m_started + m_errors != m_threads) {
        return false;
    }

    if (m_started > 0) {
        Logger::print(LogLevel::INFO, "%s\x1b[1;32m READY\x1b[0m threads %s%zu/%zu\x1b[0m\x1b[0;37m (%llu ms)\x1b[0m", tag,
                      m_errors > 0 ? "\x1b[1;33m" : "\x1b[1;36m", m_started, m_threads,
                      static_cast<unsigned long long>(nowMs() - m_startTime));
    }
    else {
        Logger::print(LogLevel::ERR, "%s \x1b[1;31mdisabled\x1b[0m\x1b[0;33m (failed to start threads)\x1b[0m", tag);
    }
    return true;
}

} // namespace corvex
