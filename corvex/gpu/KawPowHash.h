#pragma once

#include <cstdint>

namespace corvex {

class KawPowCache;
struct LightCacheView;

// Keccak-f[800] in place: 22 rounds, round constants of Keccak-f[1600] cut to 32 bits.
void keccakF800(uint32_t state[25]);

// The KawPow proof of work of one nonce on the CPU, computing the DAG entries
// it reads from the light cache. The caller holds KawPowCache::mutex and has
// called init with height / 7500; uses only the stack and reads the cache.
// A cache that holds no epoch yields a final hash of all 0xFF bytes (above
// every target) and a zero mix hash.
class KawPowHash
{
public:
    static constexpr uint32_t kEpochLength = 7500;
    static constexpr uint32_t kPeriodLength = 3;

    static void calculate(const KawPowCache &cache, uint32_t height, const uint8_t headerHash[32], uint64_t nonce,
                          uint8_t output[32], uint8_t mixHash[32]);
    // The same over an epoch's data as a GPU receives it: the light cache,
    // its first 4096 DAG words and the epoch's DAG size in bytes. Reads only.
    static void calculate(const LightCacheView &light, const uint32_t *cacheWords, uint64_t dagSize, uint32_t height,
                          const uint8_t headerHash[32], uint64_t nonce, uint8_t output[32], uint8_t mixHash[32]);
};

} // namespace corvex
