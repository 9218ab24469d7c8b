/*
 * Keeps per-row rings of hash-count samples in flat, preallocated vectors. add() writes each
 * sample at its row's top index and advances it, and calc() walks back from the newest sample to
 * find the window's start. average() uses only row 0's first time and last count. HashrateSmoother
 * is separate: a mutex-guarded deque of recent points, interpolated on demand.
 */
#include "corvex/backend/HashrateHistory.h"

#include <cmath>
#include <cstdio>

#include "corvex/runtime/JsonFields.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

// This mask works as a modulo only because kSamples is a power of two (4095). It also wraps
// unsigned underflow: (0 - 1) & kMask gives 4095.
constexpr uint32_t kMask = HashrateHistory::kSamples - 1;

uint64_t nowMs()
{
    return static_cast<uint64_t>(SteadyClock::milliseconds());
}

} // namespace


// Every time starts at 0, which calc() treats as an empty slot.
HashrateHistory::HashrateHistory(size_t threads) :
    m_rows(threads + 1),
    m_top(m_rows, 0),
    m_counts(m_rows * kSamples, 0),
    m_times(m_rows * kSamples, 0)
{}


void HashrateHistory::add(size_t row, uint64_t count, uint64_t time)
{
    // Flat index: row 2 with top 10 gives 2 * 4096 + 10 = 8202. Once top wraps from 4095 back to
    // 0, the oldest sample is overwritten.
    const size_t at = row * kSamples + m_top[row];
    m_counts[at]    = count;
    m_times[at]     = time;
    m_top[row]      = (m_top[row] + 1) & kMask;

    // Only total-row samples feed average(): the first time is kept once, and the count is
    // replaced on every sample.
    if (row == 0) {
        if (m_firstTime == UINT64_MAX) {
            m_firstTime = time;
        }
        m_lastTotal = count;
    }
}


double HashrateHistory::calc(size_t row, uint64_t window, uint64_t now) const
{
    if (row >= m_rows) {
        return NAN;
    }

    const uint64_t *counts = &m_counts[row * kSamples];
    const uint64_t *times  = &m_times[row * kSamples];
    const uint64_t earliest = now - window;

    // latest is the slot just before top, which holds the newest sample.
    const uint32_t latest = (m_top[row] - 1) & kMask;
    if (times[latest] < earliest) {
        return NAN;
    }

    // pos stops on the first sample older than the window start; arriving back at latest means
    // every slot lies inside the window.
    uint32_t pos = latest;
    while (times[pos] >= earliest) {
        pos = (pos - 1) & kMask;
        if (pos == latest) {
            return NAN;
        }
    }

    const uint32_t oldest = (pos + 1) & kMask;
    // A zero time at pos means the slot was never written, so history does not reach past the
    // window. Equal end times would divide by zero.
    if (times[latest] == 0 || times[pos] == 0 || times[oldest] == 0 || times[latest] == times[oldest]) {
        return NAN;
    }

    // For example, counts 10000 at 5000 ms and 60000 at 15000 ms give 50000 hashes / 10 s = 5000
    // H/s.
    const uint64_t hashes = counts[latest] - counts[oldest];
    const uint64_t time   = times[latest] - times[oldest];
    return static_cast<double>(hashes) / (static_cast<double>(time) * 0.001);
}


double HashrateHistory::calc(size_t row, uint64_t window) const
{
    return calc(row, window, nowMs());
}


double HashrateHistory::average(uint64_t now) const
{
    // For example, a last total of 120000 with a first time of 2000 and now 62000 gives 120000 *
    // 1000 / 60000 = 2000 H/s.
    if (now > m_firstTime && m_firstTime != UINT64_MAX) {
        return static_cast<double>(m_lastTotal) * 1000.0 / static_cast<double>(now - m_firstTime);
    }
    return 0.0;
}


double HashrateHistory::average() const
{
    return average(nowMs());
}


const char *HashrateHistory::format(char *buf, size_t size, double value)
{
    if (!std::isnormal(value)) {
        // This returns a literal and leaves buf untouched, so callers must print the return value.
        return "n/a";
    }
    // For example, 12.345 gives "12.35" and 1234.56 gives "1234.6"; snprintf cuts longer output to
    // fit the buffer.
    snprintf(buf, size, value < 100.0 ? "%04.2f" : "%03.1f", value);
    return buf;
}


rapidjson::Value HashrateHistory::normalize(double value)
{
    return JsonFields::twoDecimals(value, false);
}


rapidjson::Value HashrateHistory::toJSON(rapidjson::Document &doc) const
{
    return rowJSON(0, doc);
}


rapidjson::Value HashrateHistory::toJSON(size_t thread, rapidjson::Document &doc) const
{
    // Thread i lives in row i + 1, after the total.
    return rowJSON(thread + 1, doc);
}


rapidjson::Value HashrateHistory::rowJSON(size_t row, rapidjson::Document &doc) const
{
    // One timestamp serves all three windows, so they end at the same instant.
    const uint64_t now = nowMs();
    rapidjson::Value out(rapidjson::kArrayType);
    out.PushBack(normalize(calc(row, kShortInterval, now)), doc.GetAllocator());
    out.PushBack(normalize(calc(row, kMediumInterval, now)), doc.GetAllocator());
    out.PushBack(normalize(calc(row, kLargeInterval, now)), doc.GetAllocator());
    return out;
}


void HashrateSmoother::add(uint64_t count, uint64_t time)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Points more than 8000 ms older than the incoming one are dropped from the front before it is
    // appended.
    while (!m_points.empty() && time - m_points.front().second > 8000) {
        m_points.pop_front();
    }
    m_points.emplace_back(count, time);
}


uint64_t HashrateSmoother::valueAt(uint64_t time) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_points.size() < 2) {
        return 0;
    }

    // This interpolates between the first pair of points that brackets target. For example, (1000
    // at 10000) and (3000 at 12000) with time 15000 give target 11000, so 1000 + 2000 * 1000 /
    // 2000 = 2000.
    const uint64_t target = time - 4000;
    for (size_t i = 0; i + 1 < m_points.size(); ++i) {
        const auto &first  = m_points[i];
        const auto &second = m_points[i + 1];
        if (first.second > target || second.second < target) {
            continue;
        }
        // Equal times would divide by zero, so the first count is returned.
        if (first.second == second.second) {
            return first.first;
        }
        return first.first + (second.first - first.first) * (target - first.second) / (second.second - first.second);
    }
    // A target outside every stored pair yields 0.
    return 0;
}

} // namespace corvex
