// Nonce reservation: the edge cases of the space, the 2^32 boundary, pool
// bits above the mask, and 8 threads x N lanes reserving without overlap.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvex/backend/LaneJob.h"
#include "corvex/backend/NonceAllocator.h"

using namespace corvex;

namespace {

// memcpy reads the four bytes in host order with no alignment requirement on p. setWord writes the
// same way.
uint32_t word(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

void setWord(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, sizeof(v));
}

// The blob is size zero bytes, given as size * 2 hex digits. The index distinguishes the user job
// (0) from the donation job (1) in the LaneJob tests.
Job makeJob(Algorithm::Id algorithm, const char *id, uint8_t index, size_t size, bool nicehash = false)
{
    Job job(nicehash, Algorithm(algorithm), String("client"));
    job.setBlob(std::string(size * 2, '0').c_str());
    job.setId(id);
    job.setDiff(1000);
    job.setIndex(index);
    return job;
}


class NonceAllocatorTest : public ::testing::Test
{
protected:
    // The counters and the pause flag are shared static state, so both sources and the pause are
    // reset before each fixture test.
    void SetUp() override
    {
        NonceAllocator::reset(0);
        NonceAllocator::reset(1);
        NonceAllocator::setPaused(false);
    }
};

} // namespace


TEST_F(NonceAllocatorTest, RefusesWithoutTouchingTheCounter)
{
    uint8_t nonce[4] = { 1, 2, 3, 4 };
    // A count of 0, or a count larger than the whole mask (0x8000 > 0x7FFE), is refused. The
    // counter, the nonce bytes and the pause flag are all left as they were.
    EXPECT_FALSE(NonceAllocator::next(0, nonce, 0, 0xFFFFFFFF));
    EXPECT_FALSE(NonceAllocator::next(0, nonce, 0x8000, 0x7FFE));
    EXPECT_EQ(NonceAllocator::counter(0), 0u);
    EXPECT_EQ(word(nonce), 0x04030201u);
    EXPECT_FALSE(NonceAllocator::isPaused());
}


TEST_F(NonceAllocatorTest, ExactFitAndExhaustion)
{
    uint8_t nonce[4] = {};
    ASSERT_TRUE(NonceAllocator::next(0, nonce, 0x8000, 0xFFFF));
    EXPECT_EQ(word(nonce), 0u);
    EXPECT_FALSE(NonceAllocator::isPaused());

    // 0x8000 + 0x8000 - 1 = 0xFFFF, so handing out the last block that fits also sets the pause.
    ASSERT_TRUE(NonceAllocator::next(0, nonce, 0x8000, 0xFFFF));   // ends exactly at the mask
    EXPECT_EQ(word(nonce), 0x8000u);
    EXPECT_TRUE(NonceAllocator::isPaused());

    NonceAllocator::setPaused(false);
    // After the space is used up, a further call fails and leaves the previous nonce in place.
    EXPECT_FALSE(NonceAllocator::next(0, nonce, 0x8000, 0xFFFF));
    EXPECT_EQ(word(nonce), 0x8000u);

    // The other source is untouched.
    ASSERT_TRUE(NonceAllocator::next(1, nonce, 0x8000, 0xFFFF));
    EXPECT_EQ(word(nonce), 0u);
}


TEST_F(NonceAllocatorTest, NoShortBlock)
{
    uint8_t nonce[4] = {};
    ASSERT_TRUE(NonceAllocator::next(0, nonce, 0x6000, 0xFFFF));
    ASSERT_TRUE(NonceAllocator::next(0, nonce, 0x6000, 0xFFFF));
    // Blocks 0 and 0x6000 fit. A third block would start at 0xC000 and end past 0xFFFF, so it is
    // refused instead of handed out short, and the pause is set.
    EXPECT_FALSE(NonceAllocator::next(0, nonce, 0x6000, 0xFFFF));   // 0xC000 + 0x6000 would pass the mask
    EXPECT_TRUE(NonceAllocator::isPaused());
    EXPECT_EQ(word(nonce), 0x6000u);
}


TEST_F(NonceAllocatorTest, SkipsABlockAcrossTheLowWord)
{
    // One large block brings the counter to 2^32 - 4096; a block of 0x8000
    // from there would cross into the high word and is skipped.
    uint8_t nonce[8] = {};
    const uint64_t mask = 0xFFFFFFFFFFFFull;
    ASSERT_TRUE(NonceAllocator::next(0, nonce, 0xFFFFF000u, mask));
    ASSERT_EQ(NonceAllocator::counter(0), 0xFFFFF000u);

    ASSERT_TRUE(NonceAllocator::next(0, nonce, 0x8000, mask));
    // The block 0xFFFFF000 to 0x100006FFF is skipped. The next one starts at 0xFFFFF000 + 0x8000 =
    // 0x100007000, which gives a low word of 0x7000 = 28672 and a high word of 1. The counter then
    // ends at 0x10000F000.
    EXPECT_EQ(word(nonce), 28672u);
    EXPECT_EQ(word(nonce + 4), 1u);
    EXPECT_EQ(NonceAllocator::counter(0), 0x100000000ull + 28672 + 0x8000);
}


TEST_F(NonceAllocatorTest, PoolBitsAboveTheMaskStay)
{
    uint8_t nonce[4];
    setWord(nonce, 0xAB000000);
    // The mask covers only the low 24 bits, so the pool's 0xAB in the top byte is kept. The low
    // bits take 0, 0x8000 and 0x10000 in turn.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(NonceAllocator::next(0, nonce, 0x8000, 0xFFFFFF));
        EXPECT_EQ(word(nonce), 0xAB000000u | (uint32_t(i) * 0x8000));
    }
}


TEST_F(NonceAllocatorTest, EightThreadsOfLanesNeverOverlap)
{
    // 8 threads x 5 lanes, each lane taking blocks of 256 until the space of
    // 2^20 nonces is used up: every nonce is handed out once at most.
    constexpr uint32_t kCount = 256;
    constexpr uint64_t kMask  = (1u << 20) - 1;
    std::vector<std::vector<uint32_t>> starts(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread keeps cycling through its five lanes until a full pass gets no block, which
        // means the allocator refused every lane.
        threads.emplace_back([&, t] {
            uint8_t lanes[5][4] = {};
            bool any = true;
            while (any) {
                any = false;
                for (auto &lane : lanes) {
                    if (NonceAllocator::next(0, lane, kCount, kMask)) {
                        starts[t].push_back(word(lane));
                        any = true;
                    }
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }

    std::set<uint32_t> all;
    for (const auto &list : starts) {
        for (uint32_t start : list) {
            EXPECT_EQ(start % kCount, 0u);
            // A false from insert means a start was handed out twice. The size check below, 2^20 /
            // 256 = 4096, means no block was lost either.
            EXPECT_TRUE(all.insert(start).second) << start;
        }
    }
    EXPECT_EQ(all.size(), (kMask + 1) / kCount);
    EXPECT_TRUE(NonceAllocator::isPaused());
}


TEST(NonceAllocator, StopEndsEveryLoopAndTouchRestarts)
{
    // This test does not use the fixture, so it sets its own pause. stop() clears the pause and
    // leaves every backend's sequence at 0.
    NonceAllocator::setPaused(true);
    NonceAllocator::stop();
    EXPECT_FALSE(NonceAllocator::isPaused());
    for (uint32_t b = 0; b < NonceAllocator::BACKEND_MAX; ++b) {
        EXPECT_EQ(NonceAllocator::sequence(b), 0u);
    }
    NonceAllocator::touch();
    // The call without an argument raised CUDA to 1 and CPU to 1, and the CPU-only call then
    // brought CPU to 2.
    NonceAllocator::touch(NonceAllocator::CPU);
    EXPECT_EQ(NonceAllocator::sequence(NonceAllocator::CPU), 2u);
    EXPECT_EQ(NonceAllocator::sequence(NonceAllocator::CUDA), 1u);
}


// A GPU worker's job slots: back from a donation job to the user's job where
// it stood, the nonce space per job kind, and a KawPow job copy that follows
// the upper half of the 64-bit nonce.


TEST_F(NonceAllocatorTest, LaneJobBackFromADonationJobTheUserJobGoesOnWhereItStood)
{
    LaneJob<1> lanes;
    const Job user     = makeJob(Algorithm::CN_R, "u", 0, 76);
    const Job donation = makeJob(Algorithm::CN_R, "d", 1, 76);

    lanes.save(user, 8, NonceAllocator::CUDA);
    EXPECT_EQ(lanes.nonceValue(0), 0u);
    // save() reserved nonces 0 to 7 from source 0, and the next batch reserved 8 to 15, so the
    // counter stands at 16.
    ASSERT_TRUE(lanes.nextBatch(8));
    EXPECT_EQ(lanes.nonceValue(0), 8u);

    lanes.save(donation, 8, NonceAllocator::CUDA);
    EXPECT_EQ(lanes.index(), 1);
    EXPECT_EQ(lanes.nonceValue(0), 0u);

    EXPECT_FALSE(lanes.resumeUser(makeJob(Algorithm::CN_R, "other", 0, 76)));
    // A user job with another id is not resumed. The saved one comes back at nonce 8 without
    // reserving again, so the counter stays at 16.
    ASSERT_TRUE(lanes.resumeUser(user));
    EXPECT_EQ(lanes.index(), 0);
    EXPECT_EQ(lanes.nonceValue(0), 8u);
    EXPECT_EQ(lanes.current().backend(), uint32_t(NonceAllocator::CUDA));
    EXPECT_EQ(NonceAllocator::counter(0), 16u);
}


TEST_F(NonceAllocatorTest, LaneJobNonceSpacePerJob)
{
    Job kawpow = makeJob(Algorithm::KAWPOW_RVN, "k", 0, 40);
    // A KawPow job without an extra nonce gets all 64 bits. Two bytes of extra nonce take the top
    // 16 bits. A CN job gets 32 bits, and a nicehash job 24.
    EXPECT_EQ(LaneJob<1>::nonceMask(kawpow), ~0ull);
    kawpow.setExtraNonce(String("abcd"));
    EXPECT_EQ(LaneJob<1>::nonceMask(kawpow), 0x0000FFFFFFFFFFFFull);
    EXPECT_EQ(LaneJob<1>::nonceMask(makeJob(Algorithm::CN_R, "c", 0, 76)), 0xFFFFFFFFull);
    EXPECT_EQ(LaneJob<1>::nonceMask(makeJob(Algorithm::CN_R, "n", 0, 76, true)), 0xFFFFFFull);
}


TEST_F(NonceAllocatorTest, LaneJobKawPowJobCopyFollowsTheUpperNonceHalf)
{
    uint8_t scratch[8] = {};
    // Two reservations of 2^31 bring source 0 to exactly 2^32, so the next block has a low word of
    // 0 and a high word of 1.
    ASSERT_TRUE(NonceAllocator::next(0, scratch, 0x80000000u, ~0ull));
    ASSERT_TRUE(NonceAllocator::next(0, scratch, 0x80000000u, ~0ull));

    Job job = makeJob(Algorithm::KAWPOW_RVN, "k", 0, 40);
    job.setExtraNonce(String("ab"));
    job.blob()[39] = 0xab;   // the pool's extra nonce in the top byte

    LaneJob<1> lanes;
    lanes.save(job, 16, NonceAllocator::CUDA);
    // The 64-bit nonce sits at bytes 32 to 39. Its upper half (1, and 0xab in the top byte) is
    // also copied into the job's blob at offset 36.
    const uint8_t expected[8] = { 0, 0, 0, 0, 1, 0, 0, 0xab };
    EXPECT_EQ(memcmp(lanes.blob() + 32, expected, 8), 0);
    EXPECT_EQ(memcmp(lanes.current().blob() + 36, expected + 4, 4), 0);

    // 0x100000010 + 0xFFFFFFF0 = 0x200000000 ends exactly at the boundary, so nothing is skipped.
    // The next batch starts with a high word of 2, which the job copy follows.
    ASSERT_TRUE(lanes.nextBatch(0xFFFFFFF0u));
    ASSERT_TRUE(lanes.nextBatch(16));
    const uint8_t next[8] = { 0, 0, 0, 0, 2, 0, 0, 0xab };
    EXPECT_EQ(memcmp(lanes.blob() + 32, next, 8), 0);
    EXPECT_EQ(memcmp(lanes.current().blob() + 36, next + 4, 4), 0);
}
