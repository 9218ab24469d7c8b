/*
 * Builds Ethash light caches and DAG items. seedHash chains Keccak-256 from a zeroed seed.
 * buildLightCache fills the cache with chained Keccak-512 items and then mixes them in place for
 * three rounds. The DAG-item functions mix each item with parents light-cache items, picked
 * through fnv and LightCacheView::mod. Keccak-512 runs straight on keccakF1600, with the padding
 * bits set directly for 32- and 64-byte inputs.
 */
#include "corvex/gpu/Ethash.h"

#include "corvex/runtime/Keccak.h"

#include <cstring>

namespace corvex {
namespace ethash {

namespace {

constexpr uint32_t kFnvPrime = 0x01000193;

inline uint32_t fnv(uint32_t a, uint32_t b)
{
    // Multiplies, then XORs whole 32-bit words, wrapping mod 2^32.
    return (a * kFnvPrime) ^ b;
}


// Keccak-512 of a 32-byte input into a 64-byte item.
void keccak512Seed(const uint8_t seed[32], uint64_t out[8])
{
    uint64_t state[25] = {};
    memcpy(state, seed, 32);
    // The 32 seed bytes fill lanes 0..3. The 0x01 pad therefore goes to byte 32 (lane 4), and 0x80
    // goes to byte 71, the top of lane 8 and the end of the 72-byte rate.
    state[4] ^= 0x01;
    state[8] ^= 0x8000000000000000ULL;
    keccakF1600(state, 24);
    memcpy(out, state, 64);
}


inline const uint32_t *itemWords(const LightCacheView &cache, uint32_t item)
{
    return reinterpret_cast<const uint32_t *>(cache.data + static_cast<size_t>(item) * 64);
}

} // namespace


void keccak512Item(void *item)
{
    uint64_t state[25] = {};
    memcpy(state, item, 64);
    state[8] = 0x8000000000000001ULL;   // 0x01 after the data, 0x80 at the end of the 72-byte rate
    keccakF1600(state, 24);
    memcpy(item, state, 64);
}


void seedHash(uint32_t epoch, uint8_t seed[32])
{
    memset(seed, 0, 32);
    for (uint32_t i = 0; i < epoch; ++i) {
        // Hashes in place, once per epoch.
        sha3Digest(256, 1, seed, 32, seed, 32);
    }
}


bool buildLightCache(uint8_t *memory, uint64_t size, const uint8_t seed[32])
{
    if (size == 0 || size % 64 != 0) {
        return false;
    }

    const uint64_t n = size / 64;
    auto *items      = reinterpret_cast<uint64_t *>(memory);

    keccak512Seed(seed, items);
    for (uint64_t i = 1; i < n; ++i) {
        memcpy(items + i * 8, items + (i - 1) * 8, 64);
        keccak512Item(items + i * 8);
    }

    // Items are rewritten in place in ascending j, so each item mixes its already updated
    // predecessor. Item 0 takes item n - 1 as it stood after the previous round.
    for (int round = 0; round < 3; ++round) {
        for (uint64_t j = 0; j < n; ++j) {
            uint32_t first = 0;
            memcpy(&first, items + j * 8, sizeof(first));
            // v comes from the first little-endian word of item j before that item is replaced.
            const uint64_t v = first % n;
            const uint64_t *prev = items + ((j + n - 1) % n) * 8;
            const uint64_t *other = items + v * 8;

            uint64_t mix[8];
            for (int k = 0; k < 8; ++k) {
                mix[k] = prev[k] ^ other[k];
            }
            keccak512Item(mix);
            memcpy(items + j * 8, mix, 64);
        }
    }

    return true;
}


void calculateDagItem(uint8_t output[64], uint32_t index, uint32_t parents, const LightCacheView &cache)
{
    uint32_t mix[16];
    memcpy(mix, itemWords(cache, cache.mod(index)), 64);
    mix[0] ^= index;
    keccak512Item(mix);

    for (uint32_t j = 0; j < parents; ++j) {
        // The parent is chosen from index ^ j and mix word j mod 16, so each step depends on the
        // mixing done before it.
        const uint32_t parent = cache.mod(fnv(index ^ j, mix[j % 16]));
        const uint32_t *words = itemWords(cache, parent);
        for (int k = 0; k < 16; ++k) {
            mix[k] = fnv(mix[k], words[k]);
        }
    }

    keccak512Item(mix);
    memcpy(output, mix, 64);
}


void calculateDagItems4(uint8_t output[256], uint32_t first, uint32_t parents, const LightCacheView &cache)
{
    alignas(64) uint32_t mix[4][16];
    for (uint32_t n = 0; n < 4; ++n) {
        memcpy(mix[n], itemWords(cache, cache.mod(first + n)), 64);
        mix[n][0] ^= first + n;
        keccak512Item(mix[n]);
    }

    for (uint32_t j = 0; j < parents; ++j) {
        // Four independent parent loads per step keep several misses in flight.
        const uint32_t *words[4];
        for (uint32_t n = 0; n < 4; ++n) {
            words[n] = itemWords(cache, cache.mod(fnv((first + n) ^ j, mix[n][j % 16])));
        }
        for (uint32_t n = 0; n < 4; ++n) {
            for (int k = 0; k < 16; ++k) {
                mix[n][k] = fnv(mix[n][k], words[n][k]);
            }
        }
    }

    for (uint32_t n = 0; n < 4; ++n) {
        keccak512Item(mix[n]);
        memcpy(output + n * 64, mix[n], 64);
    }
}

} // namespace ethash
} // namespace corvex
