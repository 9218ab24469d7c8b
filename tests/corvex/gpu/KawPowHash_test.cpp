/*
 * Tests the KawPow cache and hash against known answers. Hash checks lock the shared KawPowCache
 * mutex, load the epoch of the height into the shared instance, then compare the 32-byte mix and
 * final hash as hex. Other tests cover an empty cache, a private cache's epoch-0 data, table and
 * log line, and the share-queue service table reaching the same cache and lock. The last ones
 * cover how heights and nonce bits change the result.
 */
#include "corvex/gpu/KawPowCache.h"
#include "corvex/gpu/KawPowHash.h"
#include "corvex/gpu/KawPowShareHashing.h"
#include "corvex/network/GpuShareHashing.h"

#include "corvex/network/LogCapture.h"
#include "corvex/test_hex.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace corvex;
using test::fromHex;
using test::toHex;

namespace {

// One known answer: height, 32-byte header, nonce, and the expected mix and final hash as
// lowercase hex.
struct Vector
{
    uint32_t height;
    const char *header;
    uint64_t nonce;
    const char *mix;
    const char *final;
};

const Vector kHeightZero = { 0, "0000000000000000000000000000000000000000000000000000000000000000", 0,
                             "6e97b47b134fda0c7888802988e1a373affeb28bcd813b6e9a0fc669c935d03a",
                             "e601a7257a70dc48fccc97a7330d704d776047623b92883d77111fb36870f3d1" };

const Vector kHeight30000 = { 30000, "ffeeddccbbaa9988776655443322110000112233445566778899aabbccddeeff", 0x123456789abcdef0ULL,
                              "177b565752a375501e11b6d9d3679c2df6197b2cab3a1ba2d6b10b8c71a3d459",
                              "c824bee0418e3cfb7fae56e0d5b3b8b14ba895777feea81c70c0ba947146da69" };

void expectVector(const Vector &v)
{
    // The lock is held across init and calculate, so another user of the shared instance cannot
    // change its epoch between the two calls.
    std::lock_guard<std::mutex> lock(KawPowCache::mutex);
    // The epoch is the height divided by kEpochLength; height 0 gives epoch 0, and height 30000
    // gives epoch 4 as the test below states.
    ASSERT_TRUE(KawPowCache::instance.init(v.height / KawPowCache::kEpochLength));

    uint8_t output[32];
    uint8_t mix[32];
    KawPowHash::calculate(KawPowCache::instance, v.height, fromHex(v.header).data(), v.nonce, output, mix);
    EXPECT_EQ(toHex(mix, 32), v.mix) << v.height;
    EXPECT_EQ(toHex(output, 32), v.final) << v.height;
}

} // namespace


TEST(KawPowHash, EmptyCacheMeetsNoTarget)
{
    const KawPowCache empty;
    const uint8_t header[32] = {};
    uint8_t output[32];
    uint8_t mix[32];
    // With no epoch loaded, the output is all 0xff, which meets no target, and the mix is all
    // zero.
    KawPowHash::calculate(empty, 0, header, 0, output, mix);
    EXPECT_EQ(toHex(output, 32), std::string(64, 'f'));
    EXPECT_EQ(toHex(mix, 32), std::string(64, '0'));
}


TEST(KawPowCache, InitOfEpochZero)
{
    test::LogCapture log;
    KawPowCache cache;   // not the shared instance, which other tests of this binary fill

    // Epoch 2048 is refused, and the failed call leaves the cache empty: epoch -1, no data, size
    // 0.
    EXPECT_FALSE(cache.init(2048));
    EXPECT_EQ(cache.epoch(), -1);
    EXPECT_EQ(cache.data(), nullptr);
    EXPECT_EQ(cache.size(), 0u);

    ASSERT_TRUE(cache.init(0));
    EXPECT_EQ(cache.epoch(), 0);
    EXPECT_EQ(cache.size(), 16776896u);
    ASSERT_NE(cache.data(), nullptr);
    EXPECT_EQ(toHex(cache.data(), 8), "5e493e76a1318e50");
    // The DAG item table holds 262142 items of 16 words each; item i starts at word i * 16.
    ASSERT_EQ(cache.dagItems.size(), 262142u * 16);
    EXPECT_EQ(toHex(cache.dagItems.data(), 64),
              "d3549494dd56ac194300f47811cf82b84a4c9cd527284fb45d5e0a30990cacf5"
              "513b4e8ab69c51e01b4bf83b625842584f108d9a3031e99a093e15b55cc82aa4");

    // The last items of the table, past the light cache's own item count.
    const LightCacheView view = cache.view();
    for (uint32_t i : { 262138u, 262141u }) {
        uint32_t item[16];
        // Each item is computed again from the light cache view and must equal the stored table
        // entry.
        ethash::calculateDagItem(reinterpret_cast<uint8_t *>(item), i, 512, view);
        EXPECT_EQ(toHex(item, 64), toHex(cache.dagItems.data() + i * 16, 64)) << i;
    }

    // Only a real calculation logs, one line carrying its time in ms.
    ASSERT_EQ(log.plain().size(), 1u);
    EXPECT_TRUE(std::regex_match(log.plain()[0], std::regex(" miner    KawPow light cache for epoch 0 calculated \\(\\d+ms\\)")))
        << log.plain()[0];

    // The same epoch again: nothing to do, nothing logged; a bad epoch keeps it.
    EXPECT_TRUE(cache.init(0));
    EXPECT_FALSE(cache.init(5000));
    EXPECT_EQ(cache.epoch(), 0);
    EXPECT_EQ(log.plain().size(), 1u);
}


TEST(KawPowHash, HeightZero)
{
    expectVector(kHeightZero);
}


// The share queue reaches the same cache, lock and hash through its service table.
TEST(KawPowHash, ThroughTheShareQueueServices)
{
    GpuShareHashing hashing;
    fillKawPowShareHashing(hashing);
    // The service table must point at the same mutex that direct callers lock, or the two paths
    // could change the shared cache at once.
    ASSERT_EQ(hashing.kawpowMutex, &KawPowCache::mutex);

    uint8_t output[32];
    uint8_t mix[32];
    {
        std::lock_guard<std::mutex> lock(*hashing.kawpowMutex);
        ASSERT_TRUE(hashing.kawpowCacheInit(0));
        hashing.kawpowCalculate(hashing.kawpowCache(), 0, fromHex(kHeightZero.header).data(), 0, output, mix);
    }
    EXPECT_EQ(toHex(mix, 32), kHeightZero.mix);
    EXPECT_EQ(toHex(output, 32), kHeightZero.final);
}


// Epoch 4, then back to epoch 0 in the larger block: the result does not depend
// on what the cache held before.
TEST(KawPowHash, Height30000ThenBackToEpochZero)
{
    expectVector(kHeight30000);
    // The data pointer is kept so the test can check that the later switch does not move it.
    const uint8_t *block = KawPowCache::instance.data();
    expectVector(kHeightZero);
    EXPECT_EQ(KawPowCache::instance.data(), block);
}


TEST(KawPowHash, HeightsOfOnePeriodShareTheProgramAndNonceHighBitsCount)
{
    std::lock_guard<std::mutex> lock(KawPowCache::mutex);
    ASSERT_TRUE(KawPowCache::instance.init(0));
    const std::vector<uint8_t> header = fromHex(kHeight30000.header);

    uint8_t a[32], b[32], c[32], mix[32];
    KawPowHash::calculate(KawPowCache::instance, 3, header.data(), 42, a, mix);
    KawPowHash::calculate(KawPowCache::instance, 5, header.data(), 42, b, mix);
    KawPowHash::calculate(KawPowCache::instance, 6, header.data(), 42, c, mix);
    // Heights 3 and 5 lie in one period and give the same output for the same header and nonce;
    // height 6 starts the next period and differs.
    EXPECT_EQ(toHex(a, 32), toHex(b, 32));
    EXPECT_NE(toHex(a, 32), toHex(c, 32));

    // Setting bit 32 of the nonce changes the output, so the nonce's high 32 bits take part in the
    // hash.
    KawPowHash::calculate(KawPowCache::instance, 3, header.data(), 42 | (1ULL << 32), c, mix);
    EXPECT_NE(toHex(a, 32), toHex(c, 32));
}
