/*
 * Keeps running share and connection figures for the user's pools, fed by the pool-strategy events
 * it passes straight on to the next listener, and turns them into the API's results and connection
 * objects and the console's CONNECTION and RESULTS reports. Accepted shares update the counters,
 * the top-ten difficulty list and the latency samples; onActive records the pool, address and TLS
 * details of a new connection; a pause with no active client clears them and counts a failure.
 * Durations come from the steady clock in milliseconds.
 */
#include "corvex/network/NetworkStats.h"

#include <algorithm>
#include <cstdio>

#include "corvex/network/IPoolClient.h"
#include "corvex/network/IPoolStrategy.h"
#include "corvex/network/Job.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/ShareSubmission.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

uint64_t steadyNow()
{
    return static_cast<uint64_t>(SteadyClock::milliseconds());
}


// Formats a difficulty with scaleDiff's suffix, e.g. 250000000 becomes "250M".
std::string scaledText(uint64_t diff)
{
    const char *suffix = NetworkStats::scaleDiff(&diff);
    char buf[32];
    snprintf(buf, sizeof(buf), "%llu%s", static_cast<unsigned long long>(diff), suffix);

    return buf;
}


// Start of each labelled report line: a bullet, then the label left-aligned in 17 columns; the
// caller's own format and arguments follow.
#define ITEM "\x1b[1;32m * \x1b[0m\x1b[1;37m%-17s\x1b[0m"

} // namespace


NetworkStats::NetworkStats(IPoolStrategyListener *next) :
    m_next(next)
{
}


void NetworkStats::onActive(IPoolStrategy *strategy, IPoolClient *client)
{
    const PoolEntry &pool = client->pool();
    // "host:port", cut short at 254 characters so the last byte of the zero-filled buffer stays a
    // terminator; a null host prints as empty.
    snprintf(m_pool, sizeof(m_pool) - 1, "%s:%d", pool.host().data() ? pool.host().data() : "",
             static_cast<int>(pool.port()));

    m_ip             = client->ip();
    m_tls            = client->tlsVersion();
    m_fingerprint    = client->tlsFingerprint();
    m_active         = true;
    m_connectionTime = steadyNow();

    m_next->onActive(strategy, client);
}


void NetworkStats::onJob(IPoolStrategy *strategy, IPoolClient *client, const Job &job, const rapidjson::Value &params)
{
    m_algorithm = job.algorithm();
    m_diff      = job.diff();

    m_next->onJob(strategy, client, job, params);
}


void NetworkStats::onLogin(IPoolStrategy *strategy, IPoolClient *client, rapidjson::Document &doc,
                           rapidjson::Value &params)
{
    m_next->onLogin(strategy, client, doc, params);
}


void NetworkStats::onPause(IPoolStrategy *strategy)
{
    // Only a pause that leaves the strategy with no active client ends the connection; each such
    // pause counts one failure and drops that connection's latency samples.
    if (!strategy->isActive()) {
        m_active = false;
        m_diff   = 0;
        m_ip     = String();
        m_tls    = String();
        m_fingerprint = String();
        m_failures++;
        m_latency.clear();
    }

    m_next->onPause(strategy);
}


void NetworkStats::onResultAccepted(IPoolStrategy *strategy, IPoolClient *client, const ShareSubmission &result,
                                    const char *error)
{
    if (error) {
        m_rejected++;
    }
    else {
        m_accepted++;
        // Hashes grow by the share's assigned difficulty, while the top list ranks the share's
        // actual difficulty.
        m_hashes += result.diff;

        // The array is kept in descending order, so its last slot is the smallest; a larger value
        // replaces it and the sort restores order. Example: with 90 and 50 followed by zeros, 70
        // replaces the last zero and the list becomes 90, 70, 50.
        if (result.actualDiff > m_topDiff.back()) {
            m_topDiff.back() = result.actualDiff;
            std::sort(m_topDiff.begin(), m_topDiff.end(), std::greater<uint64_t>());
        }

        // Samples are stored as 16 bits, so any elapsed time above 65535 ms is clamped to 65535.
        m_latency.push_back(static_cast<uint16_t>(std::min<uint64_t>(result.elapsed, 0xFFFF)));
    }

    m_next->onResultAccepted(strategy, client, result, error);
}


void NetworkStats::onVerifyAlgorithm(IPoolStrategy *strategy, const IPoolClient *client, const Algorithm &algorithm,
                                     bool *ok)
{
    m_next->onVerifyAlgorithm(strategy, client, algorithm, ok);
}


uint64_t NetworkStats::uptime() const
{
    if (!m_active) {
        return 0;
    }

    const uint64_t now = steadyNow();
    // Returns 0 instead of wrapping if the clock reads earlier than the recorded connection time.
    return now > m_connectionTime ? now - m_connectionTime : 0;
}


uint64_t NetworkStats::avgTime() const
{
    // Time since activation divided by accepted shares since activation, e.g. 60000 ms with 4
    // samples gives 15000 ms.
    return m_latency.empty() ? 0 : uptime() / m_latency.size();
}


unsigned NetworkStats::latency() const
{
    if (m_latency.empty()) {
        return 0;
    }

    // Works on a copy so the stored samples keep their order; with an even count the upper middle
    // is taken, e.g. 10, 20, 30, 40 yields 30.
    std::vector<uint16_t> samples(m_latency);
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());

    return *middle;
}


// Thresholds keep at least three digits after scaling: 100000000000 becomes 100G, 250000000
// becomes 250M, 5000000 becomes 5000K, while 999999 stays unscaled.
const char *NetworkStats::scaleDiff(uint64_t *diff)
{
    if (*diff >= 100000000000ULL) {
        *diff /= 1000000000ULL;
        return "G";
    }

    if (*diff >= 100000000ULL) {
        *diff /= 1000000ULL;
        return "M";
    }

    if (*diff >= 1000000ULL) {
        *diff /= 1000ULL;
        return "K";
    }

    return "";
}


rapidjson::Value NetworkStats::getResults(rapidjson::Document &doc, int version) const
{
    using namespace rapidjson;
    auto &allocator = doc.GetAllocator();

    const uint64_t avg = avgTime();

    Value results(kObjectType);
    results.AddMember("diff_current", m_diff, allocator);
    results.AddMember("shares_good", m_accepted, allocator);
    results.AddMember("shares_total", m_accepted + m_rejected, allocator);
    // Seconds are the millisecond figure divided by 1000 and truncated.
    results.AddMember("avg_time", avg / 1000, allocator);
    results.AddMember("avg_time_ms", avg, allocator);
    results.AddMember("hashes_total", m_hashes, allocator);

    Value best(kArrayType);
    for (uint64_t value : m_topDiff) {
        best.PushBack(value, allocator);
    }
    results.AddMember("best", best, allocator);

    // Version 1 callers also get an always empty error_log array.
    if (version == 1) {
        results.AddMember("error_log", Value(kArrayType), allocator);
    }

    return results;
}


rapidjson::Value NetworkStats::getConnection(rapidjson::Document &doc, int version) const
{
    using namespace rapidjson;
    auto &allocator = doc.GetAllocator();

    const uint64_t up  = uptime();
    const uint64_t avg = avgTime();

    Value connection(kObjectType);
    connection.AddMember("pool", Value(m_pool, allocator), allocator);
    connection.AddMember("ip", m_ip.toJSON(doc), allocator);
    connection.AddMember("uptime", up / 1000, allocator);
    connection.AddMember("uptime_ms", up, allocator);
    connection.AddMember("ping", latency(), allocator);
    connection.AddMember("failures", m_failures, allocator);
    connection.AddMember("tls", m_tls.toJSON(doc), allocator);
    connection.AddMember("tls-fingerprint", m_fingerprint.toJSON(doc), allocator);
    // An invalid algorithm, as before the first job, is reported as JSON null.
    connection.AddMember("algo", m_algorithm.isValid() ? Value(StringRef(m_algorithm.name())) : Value(kNullType),
                         allocator);
    connection.AddMember("diff", m_diff, allocator);
    connection.AddMember("accepted", m_accepted, allocator);
    connection.AddMember("rejected", m_rejected, allocator);
    connection.AddMember("avg_time", avg / 1000, allocator);
    connection.AddMember("avg_time_ms", avg, allocator);
    connection.AddMember("hashes_total", m_hashes, allocator);

    if (version == 1) {
        connection.AddMember("error_log", Value(kArrayType), allocator);
    }

    return connection;
}


void NetworkStats::printConnection() const
{
    if (!m_active) {
        Logger::print(LogLevel::NOTICE, "\x1b[1;33mno active connection");
        return;
    }

    Logger::printRaw("\x1b[1;35m - CONNECTION");
    Logger::printRaw(ITEM "\x1b[1;36m%s \x1b[0m\x1b[0;37m(%s) \x1b[0m\x1b[1;32m%s\x1b[0m", "pool address",
                     m_pool, m_ip.isNull() ? "" : m_ip.data(), m_tls.isNull() ? "" : m_tls.data());
    Logger::printRaw(ITEM "\x1b[1;37m%s\x1b[0m", "algorithm",
                     m_algorithm.isValid() ? m_algorithm.name() : "");
    Logger::printRaw(ITEM "\x1b[1;36m%s\x1b[0m", "difficulty", scaledText(m_diff).c_str());

    const unsigned ping = latency();
    if (ping) {
        // Colour digit 2 below 100 ms, 1 above 500 ms, 3 in between.
        const int color = ping < 100 ? 2 : (ping > 500 ? 1 : 3);
        Logger::printRaw(ITEM "\x1b[1;3%dm%ums", "ping time", color, ping);
    }

    Logger::printRaw(ITEM "\x1b[1;36m%llus\x1b[0m", "connection time",
                     static_cast<unsigned long long>(uptime() / 1000));
}


void NetworkStats::printResults() const
{
    if (m_hashes == 0) {
        Logger::print(LogLevel::NOTICE, "\x1b[1;33mno results yet");
        return;
    }

    Logger::printRaw("\x1b[1;35m - RESULTS");

    const int color      = m_rejected ? 3 : 2;
    // Share of accepted results, e.g. 9 accepted and 1 rejected gives 90.0; with no rejections it
    // is exactly 100.
    const double percent = m_rejected ? static_cast<double>(static_cast<float>(m_accepted) * 100.0f /
                                                            static_cast<float>(m_accepted + m_rejected))
                                      : 100.0;
    Logger::printRaw(ITEM "\x1b[1;3%dm%llu\x1b[0m\x1b[0;3%dm (%1.1f%%)", "accepted", color,
                     static_cast<unsigned long long>(m_accepted), color, percent);

    if (m_rejected) {
        Logger::printRaw(ITEM "\x1b[1;31m%llu\x1b[0m", "rejected",
                         static_cast<unsigned long long>(m_rejected));
    }

    // The average is pool-side hashes per accepted share.
    Logger::printRaw(ITEM "\x1b[1;36m%llu\x1b[0m avg \x1b[0;36m%1.0f\x1b[0m", "pool-side hashes",
                     static_cast<unsigned long long>(m_hashes),
                     m_accepted ? static_cast<double>(m_hashes) / static_cast<double>(m_accepted) : 0.0);
    Logger::printRaw(ITEM "\x1b[1;36m%s\x1b[0m", "difficulty", scaledText(m_diff).c_str());

    if (m_active && !m_latency.empty()) {
        const uint64_t avg = avgTime();
        Logger::printRaw(ITEM "\x1b[1;3%dm%1.1fs", "avg result time", avg < 10000 ? 3 : 2,
                         static_cast<double>(avg) * 0.001);
    }

    Logger::printRaw("\x1b[1;35m - TOP 10");
    Logger::printRaw("\x1b[1;37m  # | DIFFICULTY | EFFORT %% |");

    for (size_t i = 0; i < m_topDiff.size(); ++i) {
        // Slots no share has filled yet hold 0 and are skipped, which also keeps the division
        // below off zero.
        if (m_topDiff[i] == 0) {
            continue;
        }

        const size_t place  = i + 1;
        // Effort is total pool-side hashes as a percentage of the entry's difficulty; the colour
        // compares it with place × 100. Example: place 2, 300 hashes, difficulty 200 gives 150 ≤
        // 200, colour 2; up to 100 more gives 3, beyond that 1.
        const double effort = static_cast<double>(m_hashes) * 100.0 / static_cast<double>(m_topDiff[i]);
        const double limit  = static_cast<double>(place * 100);
        const int color     = effort <= limit ? 2 : (effort <= limit + 100.0 ? 3 : 1);

        Logger::printRaw("%3zu | %10s | \x1b[0;3%dm%8.2f\x1b[0m |", place, scaledText(m_topDiff[i]).c_str(), color,
                         effort);
    }
}


} // namespace corvex
