/*
 * Links one backend's benchmark to the process-wide BenchmarkSession: start records the session's
 * start time, tick stores the latest hash count and reports whether the session's run has ended,
 * and printProgress logs the share done.
 */
#include "corvex/backend/Benchmark.h"

#include "corvex/backend/BenchmarkSession.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {


void Benchmark::start()
{
    // The session returns 0 when no run exists, which keeps printProgress silent.
    m_startTime = BenchmarkSession::start(m_threads, m_backend);
}


bool Benchmark::tick(uint64_t hashes)
{
    m_hashes = hashes;

    return BenchmarkSession::isFinished();
}


void Benchmark::printProgress() const
{
    printProgress(static_cast<uint64_t>(SteadyClock::milliseconds()));
}


void Benchmark::printProgress(uint64_t now) const
{
    if (!m_startTime || !m_hashes) {
        return;
    }

    const uint32_t size = BenchmarkSession::size();
    // With a size of 0 (no run) 100% is shown; e.g. 50000 hashes of 250000 shows 20.00%.
    const double percent = size ? static_cast<double>(m_hashes) * 100.0 / size : 100.0;

    Logger::print(LogLevel::NOTICE,
                  "%s \x1b[1;35m%5.2f%% \x1b[0m\x1b[1;36m%llu\x1b[0m\x1b[0;36m/%u\x1b[0m\x1b[0;37m (%.3fs)\x1b[0m",
                  LogTag::bench(), percent, static_cast<unsigned long long>(m_hashes), size,
                  static_cast<double>(now - m_startTime) * 0.001);
}

} // namespace corvex
