/*
 * Computes the KawPow hash of one nonce on the CPU. A first Keccak-f[800] over the header hash,
 * the nonce and padding yields seed words that fill 16 lanes of 32 registers. Then 64 loops each
 * build a 256-byte DAG entry from the light cache and run the period's program on every lane.
 * FNV-1a folds the lanes into the mix hash, and a second Keccak over the seed and the mix hash
 * gives the final hash.
 */
#include "corvex/gpu/KawPowHash.h"

#include "corvex/gpu/Ethash.h"
#include "corvex/gpu/KawPowCache.h"
#include "corvex/gpu/KawPowMath.h"

#include <cstring>

namespace corvex {

namespace {

constexpr uint32_t kRoundConstants[22] = {
    0x00000001, 0x00008082, 0x0000808A, 0x80008000, 0x0000808B, 0x80000001, 0x80008081, 0x00008009,
    0x0000008A, 0x00000088, 0x80008009, 0x8000000A, 0x8000808B, 0x0000008B, 0x00008089, 0x00008003,
    0x00008002, 0x00000080, 0x0000800A, 0x8000000A, 0x80008081, 0x00008080,
};

// Rotation offsets of lane x + 5y.
constexpr uint32_t kRotations[25] = {
    0, 1, 30, 28, 27,
    4, 12, 6, 23, 20,
    3, 10, 11, 25, 7,
    9, 13, 15, 21, 8,
    18, 2, 29, 24, 14,
};

// The fifteen fixed padding words of the KawPow Keccak inputs.
constexpr uint32_t kPadding[15] = {
    0x72, 0x41, 0x56, 0x45, 0x4E, 0x43, 0x4F, 0x49, 0x4E, 0x4B, 0x41, 0x57, 0x50, 0x4F, 0x57,
};

inline uint32_t rotl(uint32_t x, uint32_t n)
{
    // The n == 0 case avoids a shift by 32, which is undefined for a 32-bit value; callers here
    // pass 1 or an entry of kRotations.
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

} // namespace


void keccakF800(uint32_t a[25])
{
    for (int round = 0; round < 22; ++round) {
        uint32_t c[5];
        for (int x = 0; x < 5; ++x) {
            // Theta: c[x] is the parity of column x, and d below is column x-1 XORed with column
            // x+1 rotated by 1 (for x = 0, c[4] ^ rotl(c[1], 1)); d is XORed into all five lanes
            // of that column.
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        }
        for (int x = 0; x < 5; ++x) {
            const uint32_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5) {
                a[x + y] ^= d;
            }
        }

        // B[y, 2x + 3y] = rot(A[x, y], r[x, y])
        uint32_t b[25];
        for (int x = 0; x < 5; ++x) {
            for (int y = 0; y < 5; ++y) {
                // Rho and pi in one step: for x = 1, y = 0 the lane a[1] is rotated by 1 and lands
                // in b[10].
                b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl(a[x + 5 * y], kRotations[x + 5 * y]);
            }
        }

        for (int y = 0; y < 25; y += 5) {
            for (int x = 0; x < 5; ++x) {
                a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
            }
        }

        a[0] ^= kRoundConstants[round];
    }
}


void KawPowHash::calculate(const KawPowCache &cache, uint32_t height, const uint8_t headerHash[32], uint64_t nonce,
                           uint8_t output[32], uint8_t mixHash[32])
{
    // Without a cache there is no DAG to read: a hash that meets no target.
    if (cache.epoch() < 0 || !cache.data() || cache.dagItems.size() < static_cast<size_t>(kawpow::kCacheWords)) {
        memset(output, 0xFF, 32);
        memset(mixHash, 0, 32);
        return;
    }

    calculate(cache.view(), cache.dagItems.data(), KawPowCache::dagSize(static_cast<uint32_t>(cache.epoch())), height,
              headerHash, nonce, output, mixHash);
}


void KawPowHash::calculate(const LightCacheView &light, const uint32_t *cacheWords, uint64_t dagSize, uint32_t height,
                           const uint8_t headerHash[32], uint64_t nonce, uint8_t output[32], uint8_t mixHash[32])
{
    using namespace kawpow;

    // 1. Initial hash and seed.
    uint32_t state[25];
    // Words 0-7 take the header hash bytes in host byte order, words 8 and 9 the low and high
    // halves of the nonce, and words 10-24 the fifteen padding words.
    memcpy(state, headerHash, 32);
    state[8] = static_cast<uint32_t>(nonce);
    state[9] = static_cast<uint32_t>(nonce >> 32);
    memcpy(state + 10, kPadding, sizeof(kPadding));
    keccakF800(state);

    uint32_t hashInit[8];
    // Only the first eight words are kept: words 0 and 1 seed every lane, and all eight go into
    // the final Keccak.
    memcpy(hashInit, state, sizeof(hashInit));

    // 2. Mix.
    uint32_t mix[kLanes][kRegs];
    for (int l = 0; l < kLanes; ++l) {
        fillMix(hashInit[0], hashInit[1], static_cast<uint32_t>(l), mix[l]);
    }

    // 3. Program of the period.
    const Program program(height / kPeriodLength);

    // 4. DAG.
    const uint32_t entries = static_cast<uint32_t>(dagSize / 256);

    // 5. Loops.
    uint32_t entry[64];
    for (uint32_t k = 0; k < 64; ++k) {
        // Each loop picks its entry from register 0 of lane k % 16, so loop 17 reads lane 1;
        // dag[0] always merges into register 0, so one loop's DAG merge feeds the next loop's
        // index.
        const uint32_t index = mix[k % kLanes][0] % entries;
        // The 64-word entry is built from the light cache starting at item index * 4; a DAG of
        // dagSize bytes holds dagSize / 256 such entries.
        ethash::calculateDagItems4(reinterpret_cast<uint8_t *>(entry), index * 4, KawPowCache::kDagParents, light);

        for (int i = 0; i < kMathOps; ++i) {
            if (i < kCacheOps) {
                const Program::CacheOp &op = program.cache[i];
                for (int l = 0; l < kLanes; ++l) {
                    mix[l][op.dst] = merge(mix[l][op.dst], cacheWords[mix[l][op.src] % kCacheWords], op.sel);
                }
            }
            const Program::MathOp &op = program.math[i];
            for (int l = 0; l < kLanes; ++l) {
                mix[l][op.dst] = merge(mix[l][op.dst], kawpow::math(mix[l][op.src1], mix[l][op.src2], op.sel1), op.sel2);
            }
        }

        for (int i = 0; i < kDagLoads; ++i) {
            const Program::DagOp &op = program.dag[i];
            for (uint32_t l = 0; l < kLanes; ++l) {
                // Lane l reads the four words of slice (l ^ k) % 16 of the entry, word i for load
                // i; in loop 1, lane 0 reads words 4-7.
                mix[l][op.dst] = merge(mix[l][op.dst], entry[4 * ((l ^ k) % kLanes) + i], op.sel);
            }
        }
    }

    // 6, 7. Lane hashes and the mix hash.
    uint32_t digest[8];
    for (uint32_t &word : digest) {
        word = kFnvOffsetBasis;
    }
    // Lane l's 32 registers are hashed into h, which goes into digest word l % 8, so lanes l and l
    // + 8 share a word.
    for (int l = 0; l < kLanes; ++l) {
        uint32_t h = kFnvOffsetBasis;
        for (int j = 0; j < kRegs; ++j) {
            h = fnv1a(h, mix[l][j]);
        }
        digest[l % 8] = fnv1a(digest[l % 8], h);
    }
    memcpy(mixHash, digest, 32);

    // 8. Final hash.
    memcpy(state, hashInit, 32);
    // The final input is 8 seed words, 8 digest words and the first nine padding words, which
    // together fill all 25 words.
    memcpy(state + 8, digest, 32);
    memcpy(state + 16, kPadding, 9 * sizeof(uint32_t));
    keccakF800(state);
    memcpy(output, state, 32);
}

} // namespace corvex
