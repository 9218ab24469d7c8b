/*
 * Tests RxDataset and RxBasicStorage in light and fast modes. It checks how dataset items are
 * split among init threads, what memory each mode holds, and how a storage finds the dataset for a
 * job by algorithm and seed. A Lines sink copies uncoloured log lines into a vector reached
 * through a static pointer, which each test sets before Logger::init, so the tests can look for
 * the messages a build prints.
 */
#include "corvex/network/Job.h"
#include "corvex/rx/RxBasicStorage.h"
#include "corvex/rx/RxCache.h"
#include "corvex/rx/RxSeed.h"
#include "corvex/rx/RxDataset.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using corvex::RxCache;
using corvex::RxConfig;
using corvex::RxDataset;

namespace {

class Lines : public corvex::ILogSink
{
public:
    // Static, so the sink handed to Logger can reach a vector owned by the test; each test points
    // it at its own vector before logging.
    static std::vector<std::string> *lines;
    void print(uint64_t, int, const char *line, size_t offset, size_t size, bool colors) override
    {
        if (!colors) {
            // Only the part of the line from offset to size is kept, and only from the uncoloured
            // print, so each message is stored once.
            lines->emplace_back(line + offset, size - offset);
        }
    }
};

std::vector<std::string> *Lines::lines = nullptr;

bool logged(const std::vector<std::string> &lines, const std::string &text)
{
    for (const auto &line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(RxDataset, ItemRangesCoverEveryItemOnce)
{
    // An item count that no tried thread count divides, so uneven splits occur: the ranges must
    // start at 0, end at n, touch each other and differ in size by at most one.
    const uint32_t n = 0x207ffff;
    for (uint32_t threads : { 1u, 3u, 8u, 13u }) {
        const auto ranges = RxDataset::splitItems(n, threads);
        ASSERT_EQ(ranges.size(), threads);
        EXPECT_EQ(ranges.front().first, 0u);
        EXPECT_EQ(ranges.back().second, n);
        uint32_t smallest = n, largest = 0;
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (i > 0) {
                EXPECT_EQ(ranges[i].first, ranges[i - 1].second);
            }
            smallest = std::min(smallest, ranges[i].second - ranges[i].first);
            largest  = std::max(largest, ranges[i].second - ranges[i].first);
        }
        EXPECT_LE(largest - smallest, 1u) << threads;
    }
}

TEST(RxDataset, LightModeHoldsTheCacheOnly)
{
    std::vector<std::string> lines;
    Lines::lines = &lines;
    corvex::Logger::init();
    corvex::Logger::add(new Lines());

    // The variant is set globally, so the cache is built as rx/0 whatever an earlier test
    // selected.
    randomx::selectConfig(corvex::Algorithm::RX_0);
    // The third argument asks for a cache; NoCacheCannotInit passes false and gets a null cache().
    RxDataset dataset(false, false, true, RxConfig::MODE_LIGHT, 0);
    // Logging is torn down right after construction, so only the constructor's lines are captured.
    corvex::Logger::destroy();
    EXPECT_TRUE(logged(lines, "fast RandomX mode disabled by config"));

    EXPECT_EQ(dataset.get(), nullptr);
    EXPECT_EQ(dataset.raw(), nullptr);
    // size() counts the cache, while size(false) leaves it out; light mode has no dataset memory,
    // so the second is 0.
    EXPECT_EQ(dataset.size(), RxCache::kSize);
    EXPECT_EQ(dataset.size(false), 0u);
    // With no dataset block there is nothing to carve a scratchpad from.
    EXPECT_EQ(dataset.tryAllocateScratchpad(), nullptr);
    EXPECT_EQ(dataset.hugePages(false).total, 0u);
    EXPECT_EQ(dataset.hugePages().size, RxCache::kSize);
    ASSERT_NE(dataset.cache(), nullptr);

    // The same seed twice: the cache is computed once.
    const std::vector<uint8_t> seed(32, 7);
    ASSERT_TRUE(dataset.init(seed, 1, -1));
    EXPECT_EQ(dataset.cache()->seed(), seed);
    // The cache already holds this seed, so its init reports no work; dataset init with 4 threads
    // still succeeds on it.
    EXPECT_FALSE(dataset.cache()->init(seed));
    ASSERT_TRUE(dataset.init(seed, 4, -1));
}

TEST(RxDataset, FastModeTakesDatasetMemoryWithoutScratchpads)
{
    RxDataset dataset(false, false, true, RxConfig::MODE_FAST, 0);
    ASSERT_NE(dataset.get(), nullptr);
    EXPECT_NE(dataset.raw(), nullptr);
    // Fast mode holds the full block plus the cache; size(false) is the block alone.
    EXPECT_EQ(dataset.size(), RxDataset::kMaxSize + RxCache::kSize);
    EXPECT_EQ(dataset.size(false), RxDataset::kMaxSize);
    EXPECT_EQ(dataset.hugePages().size, RxDataset::kMaxSize + RxCache::kSize);
    EXPECT_FALSE(dataset.isOneGbPages());
    // Only a block on 1 GB pages has room for scratchpads.
    EXPECT_EQ(dataset.tryAllocateScratchpad(), nullptr);
}

TEST(RxDataset, NoCacheCannotInit)
{
    RxDataset noCache(false, false, false, RxConfig::MODE_LIGHT, 0);
    EXPECT_EQ(noCache.cache(), nullptr);
    EXPECT_FALSE(noCache.init(std::vector<uint8_t>(32, 0), 1, -1));

    // A cache wrapping a null buffer still reports its nominal size, but init fails because there
    // is no memory to fill.
    RxDataset emptyCache(new RxCache(static_cast<uint8_t *>(nullptr)));
    EXPECT_EQ(emptyCache.cache()->get(), nullptr);
    EXPECT_FALSE(emptyCache.init(std::vector<uint8_t>(32, 0), 1, -1));
    EXPECT_EQ(emptyCache.size(), RxCache::kSize);
}

namespace {

// Never set, so every storage init runs to the end.
const std::atomic<bool> noStop{ false };

corvex::Job job(corvex::Algorithm::Id algorithm, const char *seedHex)
{
    corvex::Job job(false, corvex::Algorithm(algorithm), corvex::String());
    EXPECT_TRUE(job.setSeedHash(seedHex));
    return job;
}

const char *const kSeedHex = "0000000000000000000000000000000000000000000000000000000000000000";

} // namespace

TEST(RxBasicStorage, LightModeBuildAndLookUp)
{
    using corvex::Algorithm;

    std::vector<std::string> lines;
    Lines::lines = &lines;
    corvex::Logger::init();
    corvex::Logger::add(new Lines());

    corvex::RxBasicStorage storage;
    EXPECT_FALSE(storage.isAllocated());
    EXPECT_EQ(storage.hugePages().size, 0u);

    const std::vector<uint8_t> seed(32, 0);
    storage.init(corvex::RxSeed(Algorithm::RX_0, seed), 1, false, false, RxConfig::MODE_LIGHT, -1, noStop);
    ASSERT_TRUE(storage.isAllocated());
    EXPECT_EQ(storage.hugePages().size, RxCache::kSize);

    // In order: light mode by configuration, the slow-mode warning, then ready.
    const char *const expected[] = { "fast RandomX mode disabled by config",
                                     "failed to allocate RandomX dataset, switching to slow mode", "dataset ready" };
    size_t next = 0;
    for (const auto &line : lines) {
        // The three messages must appear in this order; unrelated lines in between are skipped.
        if (next < 3 && line.find(expected[next]) != std::string::npos) {
            ++next;
        }
    }
    // The last captured line is printed to help diagnose a miss.
    EXPECT_EQ(next, 3u) << (lines.empty() ? std::string() : lines.back());

    // Node 5 is accepted: the light storage hands out its single dataset for any node.
    corvex::RxDataset *dataset = storage.dataset(job(Algorithm::RX_0, kSeedHex), 5);
    ASSERT_NE(dataset, nullptr);
    EXPECT_EQ(dataset->raw(), nullptr);
    // A lookup needs both algorithm and seed to match: another variant, or a seed whose first byte
    // differs, gets nothing.
    EXPECT_EQ(storage.dataset(job(Algorithm::RX_WOW, kSeedHex), 0), nullptr);
    EXPECT_EQ(storage.dataset(job(Algorithm::RX_0, ("01" + std::string(62, '0')).c_str()), 0),
              nullptr);

    // Another variant under the same seed bytes rebuilds the cache (its Argon2 salt differs).
    std::vector<uint8_t> before(dataset->cache()->get()->memory, dataset->cache()->get()->memory + 64);
    // The same dataset object is reused for rx/wow and rx/0 stops matching, while the first 64
    // cache bytes change.
    storage.init(corvex::RxSeed(Algorithm::RX_WOW, seed), 1, false, false, RxConfig::MODE_LIGHT, -1, noStop);
    EXPECT_EQ(storage.dataset(job(Algorithm::RX_0, kSeedHex), 0), nullptr);
    ASSERT_EQ(storage.dataset(job(Algorithm::RX_WOW, kSeedHex), 0), dataset);
    EXPECT_NE(memcmp(before.data(), dataset->cache()->get()->memory, 64), 0);

    corvex::Logger::destroy();
    // The rx/wow build left that variant selected globally; rx/0 is restored for the tests that
    // follow.
    randomx::selectConfig(Algorithm::RX_0);
}
