// Hashing memory: block sizes, heap alignment, the huge-page fallback, pool
// slicing and release, per-node pools on a two-node topology, the pool's
// bound, and NUMA binding.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../network/LogCapture.h"
#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/MemoryBlock.h"
#include "corvex/backend/MemoryPool.h"
#include "corvex/backend/NumaMemoryPool.h"
#include "corvex/backend/TopologyCpuInfo.h"
#include "corvex/runtime/OsMemory.h"

using namespace corvex;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

const char *const kOneNode  = "pack:1 l3:1(size=8388608) l2:2(size=1048576) core:1 pu:2";
const char *const kTwoNodes = "pack:2 [numa] l3:1(size=16777216) l2:2(size=1048576) core:1 pu:2";

// Runs a test on a described machine, with no pool before or after.
class OnTopology
{
public:
    explicit OnTopology(const char *synthetic) { CpuInfoFacade::replace(new TopologyCpuInfo(synthetic)); }
    ~OnTopology()
    {
        MemoryBlock::destroy();
        CpuInfoFacade::release();
    }
};

} // namespace


TEST(MemoryBlock, SizesAndHeapAlignment)
{
    struct Case
    {
        size_t request;
        size_t alignment;
        uint64_t size;
        uintptr_t alignedTo;
    };
    const Case cases[] = {
        { 1, 64, 2 * kMiB, 64 },
        { 2 * kMiB, 64, 2 * kMiB, 64 },
        { 2 * kMiB + 1, 64, 4 * kMiB, 64 },
        { 100, 4, 2 * kMiB, 8 },       // a power of two below 8 becomes 8
        { 100, 1, 2 * kMiB, 1 },       // plain malloc
        { 100, 4096, 2 * kMiB, 4096 },
    };
    for (const Case &c : cases) {
        MemoryBlock block(c.request, false, false, false, 0, c.alignment);
        ASSERT_NE(block.data(), nullptr) << c.request;
        EXPECT_EQ(block.size(), c.size) << c.request;
        EXPECT_EQ(block.capacity(), c.size) << c.request;
        EXPECT_EQ(block.flags(), 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data()) % c.alignedTo, 0u) << c.alignment;

        const HugePagesInfo info = block.hugePages();
        EXPECT_EQ(info.hugePages, 0u);
        EXPECT_EQ(info.total, c.size / (2 * kMiB));
        EXPECT_EQ(info.size, c.size);
    }
}


TEST(MemoryBlock, HugePagesOrTheHeap)
{
    // Large pages when the system has them reserved, else heap memory that
    // reports no huge page (this machine usually has none reserved).
    MemoryBlock block(3 * kMiB, true, true, false, 0, 64);
    ASSERT_NE(block.data(), nullptr);
    EXPECT_FALSE(block.isOneGbPages());
    block.data()[0] = 1;
    block.data()[block.size() - 1] = 2;

    const HugePagesInfo info = block.hugePages();
    EXPECT_EQ(info.total, 2u);
    if (block.isHugePages()) {
        EXPECT_EQ(info.hugePages, 2u);
    }
    else {
        EXPECT_EQ(info.hugePages, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data()) % (2 * kMiB), 0u);
    }
}


TEST(MemoryPool, SlicesFromTheAlignedStartAndRelease)
{
    MemoryPool pool(4, false);
    ASSERT_NE(pool.block(), nullptr);
    ASSERT_NE(pool.block()->data(), nullptr);
    EXPECT_EQ(pool.block()->size(), 24 * kMiB);
    EXPECT_FALSE(pool.isHugePages(0));

    const uintptr_t start = reinterpret_cast<uintptr_t>(pool.block()->data()) + pool.alignOffset();
    EXPECT_EQ(start % (16 * kMiB), 0u);

    for (int i = 0; i < 4; ++i) {
        uint8_t *slice = pool.get(2 * kMiB, 0);
        ASSERT_NE(slice, nullptr) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(slice), start + i * 2 * kMiB);
    }

    // What is left after the four slices: 16 MiB less the alignment offset.
    const uint64_t left = 16 * kMiB - pool.alignOffset();
    EXPECT_EQ(pool.get(left + 1, 0), nullptr);
    ASSERT_NE(pool.get(left, 0), nullptr);
    EXPECT_EQ(pool.get(1, 0), nullptr);
    EXPECT_EQ(pool.references(), 5u);

    for (int i = 0; i < 4; ++i) {
        pool.release(0);
        EXPECT_EQ(pool.offset(), 8 * kMiB + left) << i;
    }
    pool.release(0);
    EXPECT_EQ(pool.offset(), 0u);
    EXPECT_EQ(pool.references(), 0u);
    pool.release(0);   // once more than taken: stays empty
    EXPECT_EQ(pool.offset(), 0u);
}


TEST(MemoryPool, EmptyPoolAnswersNothing)
{
    MemoryPool single(0, true);
    EXPECT_EQ(single.get(1, 0), nullptr);
    EXPECT_FALSE(single.isHugePages(0));

    NumaMemoryPool numa(0, true, 2);
    EXPECT_EQ(numa.get(1, 1), nullptr);
    EXPECT_FALSE(numa.isHugePages(1));
    EXPECT_EQ(numa.nodePool(1), nullptr);
}


TEST(MemoryBlock, BlocksTakeFromThePoolThenFallBack)
{
    OnTopology machine(kOneNode);
    MemoryBlock::init(4, 0);

    auto *pool = dynamic_cast<MemoryPool *>(MemoryBlock::pool());
    ASSERT_NE(pool, nullptr);
    {
        MemoryBlock a(2 * kMiB, false, false, true);
        MemoryBlock b(2 * kMiB, false, false, true);
        EXPECT_TRUE(a.isFromPool());
        EXPECT_TRUE(b.isFromPool());
        EXPECT_EQ(b.data(), a.data() + 2 * kMiB);

        MemoryBlock big(64 * kMiB, false, false, true);   // does not fit: the heap
        EXPECT_FALSE(big.isFromPool());
        ASSERT_NE(big.data(), nullptr);

        MemoryBlock notAsked(2 * kMiB, false, false, false);
        EXPECT_FALSE(notAsked.isFromPool());
        EXPECT_EQ(pool->references(), 2u);
    }
    EXPECT_EQ(pool->references(), 0u);
    EXPECT_EQ(pool->offset(), 0u);

    // A second init keeps the first pool.
    MemoryBlock::init(100, 0);
    EXPECT_EQ(MemoryBlock::pool(), pool);
}


TEST(MemoryBlock, PoolOfZeroPages)
{
    OnTopology machine(kOneNode);
    MemoryBlock::init(0, 2048 * 1024);

    MemoryBlock block(2 * kMiB, false, false, true);
    EXPECT_FALSE(block.isFromPool());
    EXPECT_NE(block.data(), nullptr);
}


TEST(MemoryBlock, PerNodePoolsOnTwoNodes)
{
    OnTopology machine(kTwoNodes);
    MemoryBlock::init(5, 0);

    auto *pool = dynamic_cast<NumaMemoryPool *>(MemoryBlock::pool());
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->totalPages(), 6u);
    EXPECT_EQ(pool->pagesPerNode(), 3u);
    EXPECT_EQ(pool->nodePool(0), nullptr);
    EXPECT_EQ(pool->nodePool(1), nullptr);

    MemoryBlock onOne(2 * kMiB, false, false, true, 1);
    EXPECT_TRUE(onOne.isFromPool());
    EXPECT_EQ(pool->nodePool(0), nullptr);
    ASSERT_NE(pool->nodePool(1), nullptr);
    EXPECT_EQ(pool->nodePool(1)->block()->size(), 3 * 2 * kMiB + 16 * kMiB);

    MemoryBlock onZero(2 * kMiB, false, false, true, 0);
    EXPECT_TRUE(onZero.isFromPool());
    EXPECT_NE(pool->nodePool(0), nullptr);

    NumaMemoryPool fewPages(1, false, 4);
    EXPECT_EQ(fewPages.pagesPerNode(), 1u);
}


TEST(MemoryBlock, PoolStaysWithinItsBound)
{
    // Odd cache figures or a large setting never make a pool beyond 16 pages
    // per logical processor (2 here) or half of the machine's memory.
    OnTopology machine("pack:1 l3:1(size=4294967296) core:2 pu:1");
    EXPECT_EQ(MemoryBlock::maxPoolPages(), 32u);

    MemoryBlock::init(1000000, 0);
    auto *pool = dynamic_cast<MemoryPool *>(MemoryBlock::pool());
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(pool->block(), nullptr);
    EXPECT_EQ(pool->block()->size(), 32 * 2 * kMiB + 16 * kMiB);
}


TEST(MemoryBlock, BindToNumaNode)
{
    test::LogCapture log;
    {
        OnTopology machine(kOneNode);
        EXPECT_EQ(MemoryBlock::bindToNumaNode(1), 0u);     // one node: nothing to bind
    }
    {
        OnTopology machine(kTwoNodes);
        EXPECT_EQ(MemoryBlock::bindToNumaNode(-1), 0u);
        EXPECT_TRUE(log.plain().empty());

        // A processor the topology does not know.
        EXPECT_EQ(MemoryBlock::bindToNumaNode(99), 0u);
        // A described machine cannot bind this process's memory.
        EXPECT_EQ(MemoryBlock::bindToNumaNode(3), 0u);
    }
    const auto lines = log.plain();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CPU #99 warning: \"can't bind memory\"");
    EXPECT_EQ(lines[1], "CPU #03 warning: \"can't bind memory\"");
}
