#include "RxTestSupport.h"

#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/network/Job.h"
#include "corvex/network/LogCapture.h"
#include "corvex/rx/RxCache.h"
#include "corvex/rx/RxDataset.h"
#include "corvex/rx/RxNUMAStorage.h"
#include "corvex/rx/RxSeed.h"
#include "corvex/randomx/variant_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using corvex::Algorithm;
using corvex::RxConfig;
using corvex::RxNUMAStorage;
using corvex::RxSeed;
using corvex::test::withoutTime;

namespace {

const std::atomic<bool> noStop{ false };

bool bindOnOwnThread(uint32_t node)
{
    bool bound = false;
    std::thread([&] { bound = RxNUMAStorage::bindToNUMANode(node); }).join();
    return bound;
}

} // namespace

TEST(RxNUMAStorage, BindsOnlyNodesTheTopologyHasAndCanBind)
{
    // This machine: its first node binds, a node it does not have does not.
    corvex::CpuInfoFacade::release();
    EXPECT_TRUE(bindOnOwnThread(0));
    EXPECT_FALSE(bindOnOwnThread(7));

    // A described machine is not this one: hwloc finds its nodes but cannot bind them.
    corvex::CpuInfoFacade::replace(new corvex::TopologyCpuInfo("pack:2 [numa] core:2 pu:1"));
    EXPECT_FALSE(bindOnOwnThread(1));

    auto *twoNodes = new corvex::test::TwoNodeCpuInfo();
    corvex::CpuInfoFacade::replace(twoNodes);
    EXPECT_TRUE(bindOnOwnThread(1));
    EXPECT_FALSE(bindOnOwnThread(2));
    EXPECT_EQ(twoNodes->bound(), std::vector<int>{ 1 });
    corvex::CpuInfoFacade::release();
}

TEST(RxNUMAStorage, WithoutDatasetsRunsLightOnTheFirstNodesCache)
{
    auto *twoNodes = new corvex::test::TwoNodeCpuInfo();
    corvex::CpuInfoFacade::replace(twoNodes);
    corvex::test::LogCapture log;

    // Neither node exists: both are skipped, the cache goes to the first listed node.
    RxNUMAStorage storage({ 5, 7, 5 });
    EXPECT_FALSE(storage.isAllocated());
    EXPECT_EQ(storage.hugePages().total, 0u);

    storage.init(RxSeed(Algorithm(Algorithm::RX_0), std::vector<uint8_t>(32, 0)), 2, false, false,
                 RxConfig::MODE_FAST, -1, noStop);
    ASSERT_TRUE(storage.isAllocated());
    EXPECT_TRUE(twoNodes->bound().empty());

    std::vector<std::string> lines;
    for (const std::string &line : log.plain()) {
        lines.push_back(withoutTime(line));
    }
    // The allocation threads run side by side: the two skips in either order.
    ASSERT_EQ(lines.size(), 5u);
    std::sort(lines.begin(), lines.begin() + 2);
    const std::vector<std::string> expected = {
        " randomx  #5 skipped (can't bind memory)",
        " randomx  #7 skipped (can't bind memory)",
        " randomx  #5 allocated  256 MB huge pages   0% -JIT",
        " randomx  failed to allocate RandomX datasets, switching to slow mode",
        " randomx  #5 dataset ready",
    };
    EXPECT_EQ(lines, expected);

    // Every node gets the cache-only dataset, only for the seed that was built.
    corvex::RxDataset *dataset = storage.dataset(corvex::test::rxJob(Algorithm::RX_0, '0'), 5);
    ASSERT_NE(dataset, nullptr);
    EXPECT_EQ(dataset->raw(), nullptr);
    EXPECT_EQ(storage.dataset(corvex::test::rxJob(Algorithm::RX_0, '0'), 0), dataset);
    EXPECT_EQ(storage.dataset(corvex::test::rxJob(Algorithm::RX_0, '0'), 9), dataset);
    EXPECT_EQ(storage.dataset(corvex::test::rxJob(Algorithm::RX_0, '1'), 5), nullptr);
    EXPECT_EQ(storage.dataset(corvex::test::rxJob(Algorithm::RX_WOW, '0'), 5), nullptr);
    EXPECT_EQ(storage.hugePages().size, corvex::RxCache::kSize);

    // The next seed reuses the memory: nothing is allocated again.
    const size_t before = log.plain().size();
    storage.init(RxSeed(Algorithm(Algorithm::RX_WOW), std::vector<uint8_t>(32, 0)), 2, false, false,
                 RxConfig::MODE_FAST, -1, noStop);
    const std::vector<std::string> after = log.plain();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(withoutTime(after.back()), " randomx  #5 dataset ready");
    EXPECT_EQ(storage.dataset(corvex::test::rxJob(Algorithm::RX_WOW, '0'), 0), dataset);
    EXPECT_EQ(storage.dataset(corvex::test::rxJob(Algorithm::RX_0, '0'), 0), nullptr);

    randomx::selectConfig(Algorithm::RX_0);
    corvex::CpuInfoFacade::release();
}
