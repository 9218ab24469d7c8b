/*
 * Tests the holder that pairs a RandomX cache with an optional full dataset: how it splits dataset
 * items among threads, what light and fast modes allocate and report, and that init fails when
 * there is no usable cache. The light-mode test points a log sink at a local vector before adding
 * the sink, so the vector must exist before anything is printed and be read only after the logger
 * is destroyed.
 */
#include "corvex/randomx/RxCache.h"
#include "corvex/randomx/RxDataset.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/Logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using corvex::RxCache;
using corvex::RxConfig;
using corvex::RxDataset;

namespace {

// Collects only the calls made with colors false, copying the characters from offset up to size
// into the vector named by the static pointer.
class Lines : public corvex::ILogSink
{
public:
    // Static because the logger owns the sink instance; the test aims it at a local vector, and
    // print would dereference null if this were still unset.
    static std::vector<std::string> *lines;
    void print(uint64_t, int, const char *line, size_t offset, size_t size, bool colors) override
    {
        if (!colors) {
            lines->emplace_back(line + offset, size - offset);
        }
    }
};

std::vector<std::string> *Lines::lines = nullptr;

// True when any collected line contains the text as a substring; an empty list gives false.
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

// For 8 threads, 0x207ffff is 34078719 items, which is 8 × 4259839 with 7 left over, so seven
// ranges hold 4259840 items and one holds 4259839.
TEST(RxDataset, ItemRangesCoverEveryItemOnce)
{
    const uint32_t n = 0x207ffff;
    for (uint32_t threads : { 1u, 3u, 8u, 13u }) {
        const auto ranges = RxDataset::splitItems(n, threads);
        ASSERT_EQ(ranges.size(), threads);
        EXPECT_EQ(ranges.front().first, 0u);
        EXPECT_EQ(ranges.back().second, n);
        uint32_t smallest = n, largest = 0;
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (i > 0) {
                // Each range starts where the previous one ends, so no item is skipped or counted
                // twice.
                EXPECT_EQ(ranges[i].first, ranges[i - 1].second);
            }
            smallest = std::min(smallest, ranges[i].second - ranges[i].first);
            largest  = std::max(largest, ranges[i].second - ranges[i].first);
        }
        // The spread check rules out handing the whole remainder to a single range.
        EXPECT_LE(largest - smallest, 1u) << threads;
    }
}

TEST(RxDataset, LightModeHoldsTheCacheOnly)
{
    std::vector<std::string> lines;
    Lines::lines = &lines;
    corvex::Logger::init();
    corvex::Logger::add(new Lines());

    randomx::selectConfig(corvex::Algorithm::RX_0);
    // Light mode allocates no dataset, so both size() and the huge-page size count only the cache.
    RxDataset dataset(false, false, true, RxConfig::MODE_LIGHT, 0);
    corvex::Logger::destroy();
    EXPECT_TRUE(logged(lines, "fast RandomX mode disabled by config"));

    EXPECT_EQ(dataset.get(), nullptr);
    EXPECT_EQ(dataset.raw(), nullptr);
    EXPECT_EQ(dataset.size(), RxCache::kSize);
    // size(false) leaves the cache out, which gives zero in light mode.
    EXPECT_EQ(dataset.size(false), 0u);
    EXPECT_EQ(dataset.tryAllocateScratchpad(), nullptr);
    EXPECT_EQ(dataset.hugePages(false).total, 0u);
    EXPECT_EQ(dataset.hugePages().size, RxCache::kSize);
    ASSERT_NE(dataset.cache(), nullptr);

    // The same seed twice: the cache is computed once.
    const std::vector<uint8_t> seed(32, 7);
    ASSERT_TRUE(dataset.init(seed, 1, -1));
    EXPECT_EQ(dataset.cache()->seed(), seed);
    // A second cache init with the seed it already holds returns false, meaning nothing was
    // recomputed, yet the holder's own init still reports success.
    EXPECT_FALSE(dataset.cache()->init(seed));
    ASSERT_TRUE(dataset.init(seed, 4, -1));
}

TEST(RxDataset, FastModeTakesDatasetMemoryWithoutScratchpads)
{
    RxDataset dataset(false, false, true, RxConfig::MODE_FAST, 0);
    ASSERT_NE(dataset.get(), nullptr);
    EXPECT_NE(dataset.raw(), nullptr);
    // Fast mode counts the full dataset plus the cache, while size(false) counts the dataset
    // alone.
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

    // The cache object exists but has no memory, so init fails even though size() still reports
    // the full cache size.
    RxDataset emptyCache(new RxCache(static_cast<uint8_t *>(nullptr)));
    EXPECT_EQ(emptyCache.cache()->get(), nullptr);
    EXPECT_FALSE(emptyCache.init(std::vector<uint8_t>(32, 0), 1, -1));
    EXPECT_EQ(emptyCache.size(), RxCache::kSize);
}
