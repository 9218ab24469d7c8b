// The threads of one device: how their rounds are spaced, how they resume
// after a pause, and how they carve one shared buffer.

#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/OclSharedData.h"

#include "FakeGpu.h"

#include <gtest/gtest.h>

#include <vector>

using namespace corvex;
using test::FakeGpu;

namespace {

std::vector<uint64_t> slept;

void recordSleep(uint64_t ms)
{
    slept.push_back(ms);
}


// A record of `threads` threads whose average round took `average` ms.
OclSharedData &record(uint32_t device, size_t threads, uint64_t average)
{
    OclSharedData &shared = OclSharedData::get(device);
    for (size_t i = 0; i < threads; ++i) {
        shared.addThread();
    }
    // The average moves by a tenth of each new time; from 0 one round of ten
    // times the average gives it exactly.
    shared.setRunTime(10 * average);
    return shared;
}

} // namespace


TEST(OclSharedData, RoundsOfTwoThreadsAreSpacedOut)
{
    OclSharedData::release();
    slept.clear();
    OclSharedData &shared = record(0, 2, 100);

    // The first round after a long quiet never waits; one 10 ms after it
    // waits for the rest of its 50 ms share, and from then on the test
    // threshold is 0.75 of the share.
    EXPECT_EQ(shared.adjustDelay(100000, recordSleep), 0u);
    EXPECT_EQ(shared.adjustDelay(100010, recordSleep), 40u);
    EXPECT_EQ(shared.adjustDelay(100045, recordSleep), 15u);   // 50 x 0.75 > 35
    EXPECT_EQ(shared.adjustDelay(100085, recordSleep), 0u);    // 50 x 0.75 <= 40
    EXPECT_EQ(shared.adjustDelay(100085, recordSleep), 0u);    // the same instant
    EXPECT_EQ(slept, (std::vector<uint64_t>{ 40, 15 }));
    OclSharedData::release();
}


TEST(OclSharedData, LongDelaysAreCut)
{
    const struct { uint64_t average; uint64_t slept; } cases[] = {
        { 900, 200 },   // share 450: a delay of 449 ms or more sleeps 200
        { 800, 399 },   // share 400: 399 ms stays
    };
    for (const auto &c : cases) {
        OclSharedData::release();
        slept.clear();
        OclSharedData &shared = record(0, 2, c.average);
        shared.adjustDelay(100000, recordSleep);
        EXPECT_EQ(shared.adjustDelay(100001, recordSleep), c.slept) << c.average;
    }
    OclSharedData::release();
}


TEST(OclSharedData, ThreadsResumeOneAfterAnother)
{
    OclSharedData::release();
    slept.clear();
    OclSharedData &shared = record(0, 4, 1000);

    shared.setResumeCounter(0);
    EXPECT_EQ(shared.resumeDelay(recordSleep), 0u);
    EXPECT_EQ(shared.resumeDelay(recordSleep), 200u);    // 1 x 0.8 x 1000 / 4
    EXPECT_EQ(shared.resumeDelay(recordSleep), 400u);
    EXPECT_EQ(shared.resumeDelay(recordSleep), 600u);
    for (int i = 0; i < 4; ++i) {
        shared.resumeDelay(recordSleep);
    }
    EXPECT_EQ(slept.back(), 1000u);                      // at most a second

    // One thread on a device never waits.
    OclSharedData &single = record(1, 1, 1000);
    single.setResumeCounter(5);
    EXPECT_EQ(single.resumeDelay(recordSleep), 0u);
    EXPECT_EQ(single.adjustDelay(100000, recordSleep), 0u);
    EXPECT_EQ(single.adjustDelay(100001, recordSleep), 0u);
    OclSharedData::release();
}


TEST(OclSharedData, RunnersCarveOneBuffer)
{
    ASSERT_TRUE(FakeGpu::load());
    OclSharedData::release();

    constexpr size_t kMiB = 1024 * 1024;
    OclSharedData &shared = OclSharedData::get(0);
    shared.addThread();
    shared.addThread();

    // Two runners of 300 MiB: one buffer of 1 GiB, the second slice at 300 MiB.
    size_t first  = 0;
    size_t second = 0;
    cl_mem one = shared.createBuffer(FakeGpu::context(), 300 * kMiB, first, 8 * 1024 * kMiB);
    cl_mem buffer = shared.createBuffer(FakeGpu::context(), 300 * kMiB, second, 8 * 1024 * kMiB);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(one, buffer);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 300 * kMiB);
    EXPECT_EQ(OclLib::getMemObjectUlong(buffer, CL_MEM_SIZE), 1024 * kMiB);

    // A third runner finds no room left in 1 GiB, a small one still does.
    size_t third = 0;
    EXPECT_EQ(shared.createBuffer(FakeGpu::context(), 500 * kMiB, third, 8 * 1024 * kMiB), nullptr);
    cl_mem small = shared.createBuffer(FakeGpu::context(), 100 * kMiB, third, 8 * 1024 * kMiB);
    EXPECT_EQ(small, buffer);
    EXPECT_EQ(third, 600 * kMiB);
    OclLib::releaseMemObject(small);

    // A device whose largest allocation is below the total shares nothing.
    size_t offset = 0;
    EXPECT_EQ(OclSharedData::get(1).createBuffer(FakeGpu::context(), 300 * kMiB, offset, 512 * kMiB), nullptr);

    // The callers' references, then the record's.
    OclLib::releaseMemObject(one);
    OclLib::releaseMemObject(buffer);
    OclSharedData::release();

    // No dataset on a device without one.
    EXPECT_THROW(OclSharedData::get(0).dataset(), std::runtime_error);
    OclSharedData::release();
}
