#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <rapidjson/document.h>

namespace corvex {

// The hash counts of one running launch, sampled every 500 ms: row 0 the
// backend's total, row i + 1 thread i, each a ring of 4096 (count, steady
// clock milliseconds) samples. A rate over a window is computed from the
// newest sample and the oldest one inside the window, and only when history
// older than the window exists. All rings are allocated at construction;
// add() never allocates. Event-loop thread only.
class HashrateHistory
{
public:
    static constexpr size_t kSamples     = 4096;
    static constexpr uint64_t kShortInterval  = 10000;
    static constexpr uint64_t kMediumInterval = 60000;
    static constexpr uint64_t kLargeInterval  = 900000;

    explicit HashrateHistory(size_t threads);

    size_t rows() const { return m_rows; }

    // row below rows().
    void add(size_t row, uint64_t count, uint64_t time);

    // Hashes per second over the last window ms before now; NaN when the row
    // does not exist, nothing or only one time lies in the window, history
    // does not reach back beyond it, or all 4096 samples lie inside it.
    double calc(size_t row, uint64_t window, uint64_t now) const;
    double calc(size_t row, uint64_t window) const;

    // The total count over the time since the first total sample; 0 before.
    double average(uint64_t now) const;
    double average() const;

    // "n/a" for a value that is not a normal number (0 included), else the
    // value with two decimals below 100 and one from 100 up, cut to size - 1
    // characters in buf.
    static const char *format(char *buf, size_t size, double value);
    // A number floored to two decimals, or null when not a normal number.
    static rapidjson::Value normalize(double value);

    // [10 s, 60 s, 15 min] of the total row, or of one thread's row.
    rapidjson::Value toJSON(rapidjson::Document &doc) const;
    rapidjson::Value toJSON(size_t thread, rapidjson::Document &doc) const;

private:
    rapidjson::Value rowJSON(size_t row, rapidjson::Document &doc) const;

    size_t m_rows;
    std::vector<uint32_t> m_top;
    std::vector<uint64_t> m_counts;     // rows x kSamples
    std::vector<uint64_t> m_times;      // rows x kSamples
    uint64_t m_firstTime = UINT64_MAX;
    uint64_t m_lastTotal = 0;
};


// The last 8 seconds of (hash count, time) points of one GPU worker, read as
// the count interpolated 4 seconds before a given time. Written by the
// worker, read by the loop thread; every call takes its lock.
class HashrateSmoother
{
public:
    void add(uint64_t count, uint64_t time);
    uint64_t valueAt(uint64_t time) const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::pair<uint64_t, uint64_t>> m_points;
};

} // namespace corvex
