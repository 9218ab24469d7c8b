// Full datasets on NUMA nodes: each build computes 2080 MB (about a minute on eight cores) and
// holds up to 4.4 GB. Registered with -DQS_SLOW_TESTS=ON, run with `ctest -L slow`.

#include "RxTestSupport.h"

#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/ICpuInfo.h"
#include "corvex/network/LogCapture.h"
#include "corvex/rx/RxCache.h"
#include "corvex/rx/RxDataset.h"
#include "corvex/rx/RxNUMAStorage.h"
#include "corvex/rx/RxSeed.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"

#include <gtest/gtest.h>

#include <hwloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using corvex::Algorithm;
using corvex::RxConfig;
using corvex::RxDataset;
using corvex::RxNUMAStorage;
using corvex::RxSeed;
using corvex::test::withoutTime;

namespace {

const std::atomic<bool> noStop{ false };

const corvex::Job &zeroSeedJob()
{
    static const corvex::Job job = corvex::test::rxJob(Algorithm::RX_0, '0');
    return job;
}

// The lines without their times; printed with them, as the measurement of the run.
std::vector<std::string> plainLines(const corvex::test::LogCapture &log)
{
    std::vector<std::string> lines;
    for (const std::string &line : log.plain()) {
        printf("%s\n", line.c_str());
        lines.push_back(withoutTime(line));
    }
    return lines;
}

uint32_t allThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

} // namespace

TEST(RxNUMAStorageFull, OneNodeOfThisMachineHoldsOneDataset)
{
    corvex::CpuInfoFacade::release();
    corvex::test::LogCapture log;

    RxNUMAStorage storage({ 0 });
    storage.init(RxSeed(Algorithm(Algorithm::RX_0), std::vector<uint8_t>(32, 0)), allThreads(), false, false,
                 RxConfig::MODE_FAST, -1, noStop);
    ASSERT_TRUE(storage.isAllocated());

    const std::vector<std::string> expected = {
        " randomx  #0 allocated 2080 MB huge pages   0%",
        " randomx  #0 allocated  256 MB huge pages   0% -JIT",
        " randomx  -- allocated 2336 MB huge pages   0% 0/1168",
        " randomx  #0 dataset ready",
    };
    EXPECT_EQ(plainLines(log), expected);

    RxDataset *dataset = storage.dataset(zeroSeedJob(), 0);
    ASSERT_NE(dataset, nullptr);
    EXPECT_EQ(storage.dataset(zeroSeedJob(), 3), dataset);

    // The dataset and the cache are bound to the node, not only their allocating thread.
    hwloc_topology_t topology = corvex::CpuInfoFacade::info()->topology();
    const struct
    {
        const void *memory;
        size_t size;
    } areas[] = { { dataset->raw(), RxDataset::kMaxSize },
                  { dataset->cache()->get()->memory, corvex::RxCache::kSize } };
    for (const auto &area : areas) {
        hwloc_nodeset_t nodes         = hwloc_bitmap_alloc();
        hwloc_membind_policy_t policy = HWLOC_MEMBIND_DEFAULT;
        ASSERT_EQ(hwloc_get_area_membind(topology, area.memory, area.size, nodes, &policy, HWLOC_MEMBIND_BYNODESET),
                  0);
        EXPECT_EQ(policy, HWLOC_MEMBIND_BIND);
        EXPECT_EQ(hwloc_bitmap_first(nodes), 0);
        EXPECT_EQ(hwloc_bitmap_weight(nodes), 1);
        hwloc_bitmap_free(nodes);
    }
    corvex::test::expectBenchmarkHash(dataset);
    corvex::CpuInfoFacade::release();
}

TEST(RxNUMAStorageFull, TwoNodesComputeOnceAndCopy)
{
    auto *twoNodes = new corvex::test::TwoNodeCpuInfo();
    corvex::CpuInfoFacade::replace(twoNodes);
    corvex::test::LogCapture log;

    // The first listed node (1) holds the cache and computes; node 0 gets a copy. The mode of the
    // request does not matter to this storage.
    RxNUMAStorage storage({ 1, 0 });
    storage.init(RxSeed(Algorithm(Algorithm::RX_0), std::vector<uint8_t>(32, 0)), allThreads(), false, false,
                 RxConfig::MODE_LIGHT, -1, noStop);
    ASSERT_TRUE(storage.isAllocated());

    std::vector<std::string> lines = plainLines(log);
    ASSERT_EQ(lines.size(), 6u);
    std::sort(lines.begin(), lines.begin() + 2);
    const std::vector<std::string> expected = {
        " randomx  #0 allocated 2080 MB huge pages   0%",
        " randomx  #1 allocated 2080 MB huge pages   0%",
        " randomx  #1 allocated  256 MB huge pages   0% -JIT",
        " randomx  -- allocated 4416 MB huge pages   0% 0/2208",
        " randomx  #1 dataset ready",
        " randomx  #0 dataset ready",
    };
    EXPECT_EQ(lines, expected);

    // Each dataset node was bound by its allocation thread, the cache's node once more.
    std::vector<int> bound = twoNodes->bound();
    std::sort(bound.begin(), bound.end());
    EXPECT_EQ(bound, (std::vector<int>{ 0, 1, 1 }));

    RxDataset *home = storage.dataset(zeroSeedJob(), 1);
    RxDataset *copy = storage.dataset(zeroSeedJob(), 0);
    ASSERT_NE(home, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(home, copy);
    EXPECT_NE(home->cache(), nullptr);
    EXPECT_EQ(copy->cache(), nullptr);
    EXPECT_EQ(storage.dataset(zeroSeedJob(), 5), home);   // a node without a dataset
    EXPECT_EQ(storage.hugePages().size, 2 * RxDataset::kMaxSize + corvex::RxCache::kSize);

    ASSERT_EQ(memcmp(home->raw(), copy->raw(), RxDataset::kMaxSize), 0);
    corvex::test::expectBenchmarkHash(copy);
    corvex::CpuInfoFacade::release();
}
