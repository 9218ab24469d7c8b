#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvex/backend/NonceAllocator.h"
#include "corvex/runtime/Algorithm.h"

namespace corvex {

class CpuConfig;
class CpuThread;
class IMiner;

// Everything one CPU worker thread needs to start: the algorithm, its lanes
// (intensity: CryptoNight 1 to 5, GhostRider 8, everything else 1), AES,
// huge pages, yield and priority settings, the processor it runs on and the
// profile it belongs to. Plain value.
class CpuLaunchData
{
public:
    static constexpr uint32_t kBackend = NonceAllocator::CPU;
    static const char *tag();

    CpuLaunchData(const IMiner *miner, const Algorithm &algorithm, const CpuConfig &config, const CpuThread &thread,
                  size_t threads, const std::vector<int64_t> &affinities);

    // Same scratchpad size (2 ^ byte 2 of the id), assembly, huge pages, AES,
    // intensity, priority and affinity: a running worker can take the job.
    bool isEqual(const CpuLaunchData &other) const;
    bool operator==(const CpuLaunchData &other) const { return isEqual(other); }
    bool operator!=(const CpuLaunchData &other) const { return !isEqual(other); }

    // The hash-registry row of the entry: lanes and AES kind (1-2 or 3-4
    // below three lanes, lanes + 2 or lanes + 5 from three up).
    uint32_t av() const;

    Algorithm algorithm;
    uint32_t assembly;
    bool hugePages;
    bool hwAES;
    bool yield;
    int priority;
    int64_t affinity;
    const IMiner *miner;
    size_t threads;
    uint32_t intensity;
    std::vector<int64_t> affinities;
};

} // namespace corvex
