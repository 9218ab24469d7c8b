/*
 * Builds one rx/0 cache from a fixed key, shared by the whole suite, and checks the dataset item
 * functions against each other: the fast and plain item computations, batched ranges, and
 * initDataset writing into caller-owned memory. SetUpTestSuite selects the configuration before it
 * builds the cache. Cache and dataset memory always belongs to a vector the test owns. The library
 * objects are only released, and the vector then frees the bytes.
 */
#include "corvex/randomx/dataset.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace randomx;

namespace {

// Owns the cache memory; releaseCache runs in the destructor body, before the member vector is
// destroyed, so the cache never outlives its buffer.
struct CacheHolder
{
    std::vector<uint8_t> memory = std::vector<uint8_t>(kCacheSize);
    Cache *cache                = nullptr;

    explicit CacheHolder(const std::string &key)
    {
        cache = createCache(0, memory.data());
        initCache(cache, key.data(), key.size());
    }
    ~CacheHolder() { releaseCache(cache); }
};

class CacheAndDataset : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        selectConfig(corvex::Algorithm::RX_0);
        holder = new CacheHolder("test key 000");
    }
    static void TearDownTestSuite()
    {
        delete holder;
        holder = nullptr;
    }
    // Built once per suite and used by every test in it; TearDownTestSuite deletes it and resets
    // the pointer.
    static CacheHolder *holder;
};

CacheHolder *CacheAndDataset::holder = nullptr;

} // namespace

TEST_F(CacheAndDataset, FastItemsEqualPlainItems)
{
    std::mt19937 rng(3);
    // Edge items 0, 1, 2 and the last item, plus 60 picks from a fixed-seed generator so a failure
    // repeats.
    std::vector<uint64_t> items = {0, 1, 2, kDatasetItemCount - 1};
    for (int i = 0; i < 60; ++i) {
        items.push_back(rng() % kDatasetItemCount);
    }
    for (uint64_t item : items) {
        uint8_t fast[64];
        uint8_t plain[64];
        computeDatasetItem(holder->cache, fast, item);
        computeDatasetItemPlain(holder->cache, plain, item);
        ASSERT_EQ(0, memcmp(fast, plain, 64)) << item;
    }
}

TEST_F(CacheAndDataset, RangesMatchItemsAndRepeat)
{
    const uint32_t start = 1000;
    const uint32_t end   = 1100;
    // Two spare slots follow the 100 items, and slot 100 must keep its 0xEE fill.
    std::vector<uint8_t> a((end - start + 2) * 64, 0xEE);
    std::vector<uint8_t> b(a.size(), 0x11);
    computeDatasetRange(holder->cache, a.data(), start, end);
    // b is built in two calls, items 1040..1099 and then 1000..1059, each written at its own
    // item's offset; the overlap 1040..1059 is written twice and must still match a.
    computeDatasetRange(holder->cache, b.data() + 40 * 64, start + 40, end);
    computeDatasetRange(holder->cache, b.data(), start, start + 60);   // overlaps the first range
    EXPECT_EQ(0, memcmp(a.data(), b.data(), (end - start) * 64));
    for (uint32_t item = start; item < end; ++item) {   // batched and single items alike
        uint8_t one[64];
        computeDatasetItem(holder->cache, one, item);
        EXPECT_EQ(0, memcmp(one, a.data() + (item - start) * 64, 64)) << item;
    }
    // Nothing beyond the range, and nothing at all for an empty range.
    EXPECT_EQ(a[(end - start) * 64], 0xEE);
    std::vector<uint8_t> untouched(128, 0x5A);
    // start equal to end, and start past end, both count as empty.
    computeDatasetRange(holder->cache, untouched.data(), 7, 7);
    computeDatasetRange(holder->cache, untouched.data(), 8, 7);
    EXPECT_EQ(std::vector<uint8_t>(128, 0x5A), untouched);
}

TEST_F(CacheAndDataset, InitDatasetWritesItemsAtTheirPlace)
{
    Dataset *dataset = nullptr;
    std::vector<uint8_t> memory(64 * 4096, 0);
    dataset = createDataset(memory.data());
    ASSERT_NE(dataset, nullptr);
    // Items 4000..4095 are computed, and each lands at its absolute item offset rather than
    // relative to the start, so item 4095 is at 4095*64 while item 3999 stays zero.
    initDataset(dataset, holder->cache, 4000, 96);
    uint8_t one[64];
    computeDatasetItem(holder->cache, one, 4095);
    EXPECT_EQ(0, memcmp(one, memory.data() + 4095 * 64, 64));
    EXPECT_EQ(std::vector<uint8_t>(64, 0), std::vector<uint8_t>(memory.begin() + 3999 * 64, memory.begin() + 4000 * 64));
    releaseDataset(dataset);
    // Null memory yields neither a dataset nor a cache.
    EXPECT_EQ(createDataset(nullptr), nullptr);
    EXPECT_EQ(createCache(0, nullptr), nullptr);
}

TEST_F(CacheAndDataset, LongKeysFeedOnlySixtyBytesToTheProgramGenerator)
{
    // Two 64-byte keys that differ only in the last byte.
    std::string keyA(64, 'k');
    std::string keyB = keyA;
    keyB[63]         = 'x';
    CacheHolder b(keyB);
    CacheHolder a(keyA);
    // All eight programs must match byte for byte.
    for (int p = 0; p < 8; ++p) {
        ASSERT_EQ(a.cache->programs[p].size, b.cache->programs[p].size);
        EXPECT_EQ(0, memcmp(a.cache->programs[p].instructions, b.cache->programs[p].instructions,
                            a.cache->programs[p].size * sizeof(ProgramInstruction)));
    }
    // Argon2 sees all 64 bytes.
    EXPECT_NE(0, memcmp(a.memory.data(), b.memory.data(), 1024));
}
