#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

// A light cache as the DAG-item helpers read it: itemCount = size / 64, and
// the constants of KawPowCache::calculateFastModData for itemCount.
struct LightCacheView
{
    const uint8_t *data = nullptr;
    uint64_t size       = 0;
    uint32_t itemCount  = 0;
    uint32_t reciprocal = 0;
    uint32_t increment  = 0;
    uint32_t shift      = 0;

    // index mod itemCount without a division.
    inline uint32_t mod(uint32_t index) const
    {
        const uint64_t quotient = (static_cast<uint64_t>(reciprocal) * (static_cast<uint64_t>(index) + increment)) >> shift;
        return index - itemCount * static_cast<uint32_t>(quotient);
    }
};

namespace ethash {

// Keccak-256 applied `epoch` times to 32 zero bytes.
void seedHash(uint32_t epoch, uint8_t seed[32]);

// Fills size bytes (size / 64 items) with the light cache of the seed:
// sequential Keccak-512 items, then three rounds of the memory-hard hash.
// False, with nothing written, when size is not a positive multiple of 64.
bool buildLightCache(uint8_t *memory, uint64_t size, const uint8_t seed[32]);

// DAG item `index` (64 bytes) mixed from `parents` light-cache items.
void calculateDagItem(uint8_t output[64], uint32_t index, uint32_t parents, const LightCacheView &cache);
// Items first .. first + 3 (256 bytes), computed together in one pass over
// their parents; the same bytes as four single calls.
void calculateDagItems4(uint8_t output[256], uint32_t first, uint32_t parents, const LightCacheView &cache);

// Keccak-512 of one 64-byte item, in place on eight little-endian lanes.
void keccak512Item(void *item);

} // namespace ethash
} // namespace corvex
