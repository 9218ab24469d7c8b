// The KawPow runner on the real epoch-0 DAG (1 GiB, computed on the POCL
// device): the published height-0 answer and the published search check.
// Slow: built always, run with the slow tests only.

#include "corvex/gpu/KawPowCache.h"
#include "corvex/gpu/opencl/OclKawPow.h"
#include "corvex/gpu/opencl/runners/OclKawPowRunner.h"
#include "corvex/network/Job.h"

#include "FakeGpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

using namespace corvex;
using test::FakeGpu;

namespace {

Job heightZeroJob(uint64_t target)
{
    return test::makeJob(Algorithm::KAWPOW_RVN, std::vector<uint8_t>(40, 0), target);
}


// The nonces of start .. start + 63 whose result is at most the target.
std::set<uint32_t> search(OclKawPowRunner &runner, uint64_t target, uint32_t start)
{
    std::vector<uint8_t> blob(Job::kMaxBlobSize, 0);
    runner.set(heightZeroJob(target), blob.data());
    uint32_t results[256] = {};
    runner.run(start, results);
    EXPECT_EQ(runner.processedHashes(), 64u);
    return std::set<uint32_t>(results, results + results[255]);
}

} // namespace


TEST(OclKawPowEpoch0, PublishedAnswers)
{
    ASSERT_TRUE(FakeGpu::load());
    const OclLaunchData data = FakeGpu::launch(Algorithm::KAWPOW_RVN, OclThread::kawpow(0, 64, 64));
    OclKawPowRunner runner(0, data);
    runner.init();
    runner.build();

    // Height 0, zero header, nonce 0: the final hash begins e601a7257a70dc48.
    EXPECT_EQ(search(runner, 0xe601a7257a70dc48ULL, 0).count(0), 1u);
    EXPECT_EQ(search(runner, 0xe601a7257a70dc47ULL, 0).count(0), 0u);

    // Boundary 00ff..ff: no nonce of 700..763 qualifies; of 300..399 the first is 395.
    EXPECT_TRUE(search(runner, 0x00FFFFFFFFFFFFFFULL, 700).empty());
    const std::set<uint32_t> hits = search(runner, 0x00FFFFFFFFFFFFFFULL, 340);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(*hits.begin(), 395u);
}
