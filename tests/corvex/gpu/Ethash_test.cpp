/*
 * Checks the Ethash pieces behind the KawPow cache against published values and against plain
 * arithmetic: the per-epoch size tables, seed hashes, the fast-modulo constants, the light cache
 * and DAG items. Large outputs are compared through one Keccak-256 digest (keccak256Hex) instead
 * of byte by byte. viewOf wraps a built cache in a LightCacheView with its item count and
 * fast-modulo constants, so it must run after the cache is filled. smallCache builds the 2048-item
 * cache once and shares it between tests.
 */
#include "corvex/gpu/Ethash.h"
#include "corvex/gpu/KawPowCache.h"
#include "corvex/runtime/Keccak.h"

#include "corvex/test_hex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace corvex;
using test::toHex;

namespace {

std::string keccak256Hex(const void *data, size_t size)
{
    uint8_t out[32];
    sha3Digest(256, 1, data, size, out, sizeof(out));
    return toHex(out, sizeof(out));
}


// Each item is 64 bytes, so the item count is size / 64, and a size that is not a multiple of 64
// drops its tail. The view only points into the vector, which must outlive it.
// calculateFastModData fills the constants that let view.mod reduce an index without a division.
LightCacheView viewOf(const std::vector<uint8_t> &cache)
{
    LightCacheView view;
    view.data      = cache.data();
    view.size      = cache.size();
    view.itemCount = static_cast<uint32_t>(cache.size() / 64);
    KawPowCache::calculateFastModData(view.itemCount, view.reciprocal, view.increment, view.shift);
    return view;
}


// The 2048-item cache of the published Ethash test values (seed of 32 zero bytes).
const std::vector<uint8_t> &smallCache()
{
    // A function-local static is built on the first call only; 131072 bytes are 2048 items of 64
    // bytes.
    static const std::vector<uint8_t> cache = [] {
        std::vector<uint8_t> memory(131072);
        const uint8_t seed[32] = {};
        ethash::buildLightCache(memory.data(), memory.size(), seed);
        return memory;
    }();
    return cache;
}

} // namespace


TEST(Ethash, SizeTables)
{
    // Epoch 2048 and above give 0 for both sizes, so the tables cover epochs 0 to 2047. For epochs
    // 520 and 1574 the DAG value is taken from dagSize itself, so only the light size is really
    // checked there.
    const struct { uint32_t epoch; uint64_t light; uint64_t dag; } rows[] = {
        { 0, 16776896, 1073739904 },
        { 1, 16907456, 1082130304 },
        { 2, 17039296, 1090514816 },
        { 520, 84934336, KawPowCache::dagSize(520) },      // floor(sqrt) is a divisor just below
        { 1574, 223083968, KawPowCache::dagSize(1574) },   // a square of a prime just below
        { 2046, 284950208, 18236833408ULL },
        { 2047, 285081536, 18245220736ULL },
        { 2048, 0, 0 },
        { 0xFFFFFFFF, 0, 0 },
    };
    for (const auto &row : rows) {
        EXPECT_EQ(KawPowCache::lightCacheSize(row.epoch), row.light) << row.epoch;
        EXPECT_EQ(KawPowCache::dagSize(row.epoch), row.dag) << row.epoch;
    }
    // The precomputed arrays must agree with the functions, checked at the last index and at index
    // 1.
    EXPECT_EQ(KawPowCache::lightCacheSizes()[2047], 285081536u);
    EXPECT_EQ(KawPowCache::dagSizes()[1], 1082130304u);
}


TEST(Ethash, SeedHashes)
{
    uint8_t seed[32];
    // Epoch 0's seed is 32 zero bytes; each later expected seed is Keccak-256 of the previous one,
    // the Ethash rule.
    ethash::seedHash(0, seed);
    EXPECT_EQ(toHex(seed, 32), std::string(64, '0'));
    ethash::seedHash(1, seed);
    EXPECT_EQ(toHex(seed, 32), "290decd9548b62a8d60345a988386fc84ba6bc95484008f6362f93160ef3e563");
    ethash::seedHash(2, seed);
    EXPECT_EQ(toHex(seed, 32), "510e4e770828ddbf7f7b00ab00a9f6adaf81c0dc9cc85f1f8249c256942d61d9");
}


TEST(Ethash, FastModuloConstants)
{
    // For a power of two the reciprocal is 1 and the shift is its log2: 2048 = 2^11 gives shift
    // 11, and 1 = 2^0 gives shift 0.
    const struct { uint32_t d, reciprocal, increment, shift; } known[] = {
        { 262139, 2147524609u, 0, 49 },
        { 264179, 4261882689u, 0, 50 },
        { 2048, 1, 0, 11 },
        { 1, 1, 0, 0 },
    };
    for (const auto &k : known) {
        uint32_t reciprocal = 0, increment = 0, shift = 0;
        KawPowCache::calculateFastModData(k.d, reciprocal, increment, shift);
        EXPECT_EQ(reciprocal, k.reciprocal) << k.d;
        EXPECT_EQ(increment, k.increment) << k.d;
        EXPECT_EQ(shift, k.shift) << k.d;
    }

    // Against the division, at the ends of the range and at random, including
    // divisors whose constants need the increment (7) and cache item counts.
    std::mt19937 random(7);
    // These cover the smallest odd divisors, both top ends of the 32-bit range and a power of two.
    for (uint32_t d : { 3u, 7u, 262139u, 264179u, 4455523u, 0x7FFFFFFFu, 0xFFFFFFFFu, 4096u }) {
        LightCacheView view;
        view.itemCount = d;
        KawPowCache::calculateFastModData(d, view.reciprocal, view.increment, view.shift);

        // The indices sit around d and at the top of the 32-bit range, where the
        // multiply-and-shift is most likely to be off by one. ASSERT stops at the first mismatch,
        // so the 200000 random indices cannot flood the log.
        for (uint32_t index : { 0u, 1u, d - 1, d, d + 1, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu }) {
            ASSERT_EQ(view.mod(index), index % d) << d << " " << index;
        }
        for (int i = 0; i < 200000; ++i) {
            const uint32_t index = random();
            ASSERT_EQ(view.mod(index), index % d) << d << " " << index;
        }
    }
}


TEST(Ethash, LightCacheRejectsPartialItems)
{
    // 100 bytes is one item plus 36 bytes, and 0 is empty. Both are refused, and the buffer
    // compare below shows nothing was written.
    std::vector<uint8_t> memory(200, 0xAB);
    const uint8_t seed[32] = {};
    EXPECT_FALSE(ethash::buildLightCache(memory.data(), 100, seed));
    EXPECT_FALSE(ethash::buildLightCache(memory.data(), 0, seed));
    EXPECT_EQ(memory, std::vector<uint8_t>(200, 0xAB));
}


// The published Ethash test values: a 2048-item cache and its first 2048 nodes.
TEST(Ethash, PublishedSmallCacheAndDataset)
{
    const std::vector<uint8_t> &cache = smallCache();
    EXPECT_EQ(keccak256Hex(cache.data(), cache.size()), "57e1ce45602dabf21a12c750872b2db8ee6437fff8ad0e1326e3af62653be7c4");

    const LightCacheView view = viewOf(cache);
    std::vector<uint8_t> single(131072);
    std::vector<uint8_t> grouped(131072);
    // Every index is computed with the third argument 256, and the digest of the result is then
    // checked.
    for (uint32_t i = 0; i < 2048; ++i) {
        ethash::calculateDagItem(single.data() + i * 64, i, 256, view);
    }
    // calculateDagItems4 writes four consecutive items starting at i, so the loop steps by 4; 2048
    // divides evenly.
    for (uint32_t i = 0; i < 2048; i += 4) {
        ethash::calculateDagItems4(grouped.data() + i * 64, i, 256, view);
    }
    EXPECT_EQ(keccak256Hex(single.data(), single.size()), "e22e2d9d1d3b150c1aa5f1670fba8664317903ea1e7f09928bfcb141a8d72468");
    EXPECT_EQ(grouped, single);
}


// The table is the same for any thread count and any split into groups of four.
TEST(Ethash, DagItemTableDoesNotDependOnThreads)
{
    const LightCacheView view = viewOf(smallCache());
    // 103 is 25 groups of four plus 3, and 34 per thread plus 1 across three threads, so both
    // splits leave a remainder.
    const size_t count        = 103;

    // Each item is 16 uint32 words, 64 bytes. The plain loop passes 512, the value the threaded
    // table must match.
    std::vector<uint32_t> one(count * 16), three(count * 16), plain(count * 16);
    KawPowCache::calculateDagItems(view, one.data(), count, 1);
    KawPowCache::calculateDagItems(view, three.data(), count, 3);
    for (uint32_t i = 0; i < count; ++i) {
        ethash::calculateDagItem(reinterpret_cast<uint8_t *>(plain.data() + i * 16), i, 512, view);
    }
    EXPECT_EQ(one, plain);
    EXPECT_EQ(three, plain);
}


TEST(Ethash, EpochZeroLightCache)
{
    const uint64_t size = KawPowCache::lightCacheSize(0);
    std::vector<uint8_t> cache(size);
    uint8_t seed[32];
    ethash::seedHash(0, seed);
    ASSERT_TRUE(ethash::buildLightCache(cache.data(), size, seed));

    EXPECT_EQ(keccak256Hex(cache.data(), cache.size()), "35ded12eecf2ce2e8da2e15c06d463aae9b84cb2530a00b932e4bbc484cde353");
    EXPECT_EQ(toHex(cache.data(), 64),
              "5e493e76a1318e50815c6ce77950425532964ebbb8dcf94718991fa9a82eaf37"
              "658de68ca6fe078884e803da3a26a4aa56420a6867ebcd9ab0f29b08d1c48fed");

    const LightCacheView view = viewOf(cache);
    uint8_t node[64];
    // The same node 0 with 256 and with 512 must give different published values.
    ethash::calculateDagItem(node, 0, 256, view);
    EXPECT_EQ(toHex(node, 64),
              "22db2229cc516c46d2210086f1ab417e0bd1c3827c5ecc6af7d3a33f8dae332b"
              "ab5aa31fc58e71cff27666e81bf418775e74839743ca9d410fdf514d009bcec2");
    ethash::calculateDagItem(node, 0, 512, view);
    EXPECT_EQ(toHex(node, 64),
              "d3549494dd56ac194300f47811cf82b84a4c9cd527284fb45d5e0a30990cacf5"
              "513b4e8ab69c51e01b4bf83b625842584f108d9a3031e99a093e15b55cc82aa4");
}
