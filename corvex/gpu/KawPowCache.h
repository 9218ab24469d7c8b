#pragma once

#include "corvex/gpu/Ethash.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace corvex {

// The light cache of one KawPow epoch (epoch = height / 7500) and the table of
// its first DAG items, shared by every KawPow user of the process through
// `instance` under `mutex`: a user locks, calls init for its epoch, reads
// data, size or dagItems, and unlocks.
class KawPowCache
{
public:
    static constexpr uint32_t kEpochLength = 7500;
    static constexpr uint32_t kEpochCount  = 2048;
    static constexpr uint32_t kDagParents  = 512;

    static KawPowCache instance;
    static std::mutex mutex;

    KawPowCache();
    ~KawPowCache();

    KawPowCache(const KawPowCache &)            = delete;
    KawPowCache &operator=(const KawPowCache &) = delete;

    // Makes the cache hold `epoch`: true, also when it already does; false for
    // an epoch of 2048 or more, or when memory cannot be had, and then the
    // contents stay as they were.
    bool init(uint32_t epoch);

    const uint8_t *data() const;   // null before the first init
    uint64_t size() const { return m_size; }
    int32_t epoch() const { return m_epoch; }
    LightCacheView view() const;

    // (size + 255) / 64 DAG items of 16 words: items 0, 1, 2 ... of the epoch.
    std::vector<uint32_t> dagItems;

    // Published Ethash sizes of epochs 0 .. 2047 in bytes; 0 beyond.
    static uint64_t lightCacheSize(uint32_t epoch);
    static uint64_t dagSize(uint32_t epoch);
    static const uint64_t *lightCacheSizes();   // 2048 entries
    static const uint64_t *dagSizes();          // 2048 entries

    // index mod d = index - d * ((reciprocal * (index + increment)) >> shift),
    // with a 64-bit product, exact for every 32-bit index.
    static void calculateFastModData(uint32_t divisor, uint32_t &reciprocal, uint32_t &increment, uint32_t &shift);

    // DAG items 0 .. count - 1 with 512 parents into out (16 words each) on
    // `threads` threads, in steps of four where a thread's range allows.
    static void calculateDagItems(const LightCacheView &cache, uint32_t *out, size_t count, unsigned threads);

private:
    struct Block;

    std::unique_ptr<Block> m_block;
    uint64_t m_size = 0;
    int32_t m_epoch = -1;
};

} // namespace corvex
