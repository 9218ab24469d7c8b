/*
 * Builds one CPU worker's launch description from the config and its thread entry, clamping the
 * requested intensity per algorithm. Entries are compared to decide whether a running worker can
 * keep going, and av maps an entry to a hash-registry row.
 */
#include "corvex/backend/CpuLaunchData.h"

#include <algorithm>

#include "corvex/backend/CpuConfig.h"
#include "corvex/runtime/LogTag.h"

namespace corvex {

namespace {

uint32_t clampIntensity(const Algorithm &algorithm, uint32_t requested)
{
    // A requested intensity of 0 counts as 1.
    const uint32_t t    = requested == 0 ? 1 : requested;
    const uint32_t low  = algorithm.id() == Algorithm::GHOSTRIDER_RTM ? 8 : 1;
    // Only ids whose top byte is 'c' allow up to 5; otherwise the range is the single value low.
    // For example CryptoNight asking 7 gets 5, GhostRider asking 2 gets 8, and other algorithms
    // asking 3 get 1.
    const uint32_t high = (algorithm.id() >> 24) == 'c' ? 5 : low;
    return std::max(low, std::min(high, t));
}

} // namespace


const char *CpuLaunchData::tag()
{
    return LogTag::cpu();
}


CpuLaunchData::CpuLaunchData(const IMiner *miner, const Algorithm &algorithm, const CpuConfig &config,
                             const CpuThread &thread, size_t threads, const std::vector<int64_t> &affinities) :
    algorithm(algorithm),
    assembly(config.assembly()),
    hugePages(config.isHugePages()),
    hwAES(config.isHwAES()),
    yield(config.isYield()),
    priority(config.priority()),
    affinity(thread.affinity()),
    miner(miner),
    threads(threads),
    intensity(clampIntensity(algorithm, thread.intensity())),
    affinities(affinities)
{}


bool CpuLaunchData::isEqual(const CpuLaunchData &other) const
{
    // Only the scratchpad size of the ids is compared, so two algorithms with the same size match;
    // miner, yield, thread count and the affinity list are not compared.
    return Algorithm::l3(algorithm.id()) == Algorithm::l3(other.algorithm.id()) && assembly == other.assembly &&
           hugePages == other.hugePages && hwAES == other.hwAES && intensity == other.intensity &&
           priority == other.priority && affinity == other.affinity;
}


uint32_t CpuLaunchData::av() const
{
    // For example, intensity 2 gives 2 with hardware AES and 4 without; intensity 3 gives 5 and 8.
    return intensity < 3 ? (hwAES ? intensity : intensity + 2) : (hwAES ? intensity + 2 : intensity + 5);
}

} // namespace corvex
