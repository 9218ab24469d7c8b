// The OpenCL backend on the POCL device behind the test loader: start-up
// summary, a CryptoNight job mined by two threads whose shares pass the
// share queue's CPU check, a third thread that fails, and the job changes.

#include "corvex/backend/HashrateHistory.h"
#include "corvex/backend/IMiner.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/cryptonight/CnAes.h"
#include "corvex/cryptonight/CnCtx.h"
#include "corvex/cryptonight/CnHash.h"
#include "corvex/gpu/opencl/OclConfig.h"
#include "corvex/gpu/opencl/OclMiningBackend.h"
#include "corvex/network/GpuShareHashing.h"
#include "corvex/network/IJobResultListener.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/JobResults.h"

#include "corvex/network/LogCapture.h"
#include "corvex/network/LoopRunner.h"
#include "FakeGpu.h"
#include "OclBackendRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <uv.h>

using namespace corvex;
using test::FakeGpu;
using test::countLines;

namespace {

// The CryptoNight services of the share queue's check, from the CPU hashes.
GpuShareHashing cryptonightChecks()
{
    GpuShareHashing s;
    s.cnCtxCreate = [](void **ctx, uint8_t *memory, size_t size, size_t count) {
        CnCtx::create(reinterpret_cast<cryptonight_ctx **>(ctx), memory, size, count);
    };
    s.cnCtxRelease = [](void **ctx, size_t count) { CnCtx::release(reinterpret_cast<cryptonight_ctx **>(ctx), count); };
    s.cnHashFind = [](const Algorithm &algorithm, int kind, int assembly) -> GpuShareHashing::CnHashFn {
        return reinterpret_cast<GpuShareHashing::CnHashFn>(CnHashRegistry::find(algorithm, kind, assembly));
    };
    return s;
}


bool hasLine(const test::LogCapture &log, const std::string &text)
{
    return countLines(log, text) > 0;
}


Job cnJob(const char *id, uint64_t diff)
{
    Job job(false, Algorithm::CN_UPX2, String("client"));
    std::vector<uint8_t> blob = test::fromHex(test::kCnBlob);
    memset(blob.data() + 39, 0, 4);
    job.setBlob(test::toHex(blob.data(), blob.size()).c_str());
    job.setId(id);
    job.setDiff(diff);
    return job;
}

constexpr uint32_t kOneThreadIntensity = 64;

// One thread of cn/upx2 on the device.
std::string oneThread()
{
    return std::string("{\"enabled\":true,\"cache\":false,\"loader\":\"") + QS_FAKE_GPU_OPENCL +
           "\",\"cn/upx2\":[{\"index\":0,\"intensity\":" + std::to_string(kOneThreadIntensity) +
           ",\"worksize\":8}]}";
}

} // namespace


TEST(OclMiningBackend, MinesAndRestartsOnlyForNewLaunches)
{
    ASSERT_TRUE(FakeGpu::load());

    // Two small threads on the device, and one whose scratchpads cannot be allocated.
    const std::string section = std::string("{\"enabled\":true,\"cache\":false,\"loader\":\"") + QS_FAKE_GPU_OPENCL +
                                "\",\"cn/upx2\":[{\"index\":0,\"intensity\":64,\"worksize\":8,\"strided_index\":[1,2],"
                                "\"threads\":[-1,-1]},{\"index\":0,\"intensity\":70000,\"worksize\":8}]}";
    {
        test::OclBackendRig rig(section, cryptonightChecks());
        EXPECT_TRUE(rig.config.isShouldSave());   // profiles of the other families were generated
        OclMiningBackend &backend = rig.backend();
        const test::LogCapture &log = rig.log;
        const std::vector<JobResult> &results = rig.recorder.results;
        EXPECT_TRUE(backend.isEnabled());
        EXPECT_TRUE(backend.isEnabled(Algorithm::CN_UPX2));
        EXPECT_FALSE(backend.isEnabled(Algorithm::AR2_CHUKWA));
        EXPECT_STREQ(backend.type().data(), "opencl");
        EXPECT_TRUE(hasLine(log, " * OPENCL       #0 Portable Computing Language/OpenCL"));
        EXPECT_TRUE(hasLine(log, " * OPENCL GPU   #0 n/a "));

        rig.start();
        rig.hand(cnJob("one", 4));

        EXPECT_TRUE(hasLine(log, " opencl   use profile  cn/upx2  (3 threads) scratchpad 128 KB"));
        EXPECT_TRUE(hasLine(log, "|  # | GPU |  BUS ID | INTENSITY | WSIZE | MEMORY | NAME"));
        EXPECT_TRUE(hasLine(log, "|  2 |   0 |     n/a |     70000 |     8 |   8750 | "));

        ASSERT_TRUE(test::runLoopUntil([&] { return hasLine(log, " READY threads 2/3"); }, 120));
        EXPECT_TRUE(hasLine(log, " opencl   thread #2 failed with error CL_INVALID_BUFFER_SIZE"));
        EXPECT_TRUE(hasLine(log, "thread #2 self-test failed"));

        // Shares of a quarter of the nonces, each checked on the CPU.
        ASSERT_TRUE(test::runLoopUntil([&] { return results.size() >= 6; }, 120));
        std::set<uint64_t> nonces;
        for (const JobResult &result : results) {
            EXPECT_STREQ(result.jobId.data(), "one");
            EXPECT_EQ(result.backend, 1u);
            nonces.insert(result.nonce);
        }
        EXPECT_EQ(nonces.size(), results.size());
        EXPECT_FALSE(hasLine(log, "compute error"));

        ASSERT_TRUE(test::runLoopUntil([&] {
            backend.tick(0);
            const HashrateHistory *history = backend.hashrate();
            return history && history->calc(1, HashrateHistory::kShortInterval) > 0;
        }, 120));

        rapidjson::Document out(rapidjson::kObjectType);
        const rapidjson::Value json = backend.toJSON(out);
        EXPECT_STREQ(json["algo"].GetString(), "cn/upx2");
        EXPECT_STREQ(json["profile"].GetString(), "cn/upx2");
        EXPECT_STREQ(json["platform"]["name"].GetString(), "Portable Computing Language");
        ASSERT_EQ(json["threads"].Size(), 3u);
        EXPECT_EQ(json["threads"][0]["intensity"].GetUint(), 64u);
        EXPECT_STREQ(json["threads"][0]["bus_id"].GetString(), "n/a");

        backend.printHashrate(false);
        EXPECT_FALSE(hasLine(log, "| OPENCL # | AFFINITY |"));
        backend.printHashrate(true);
        EXPECT_TRUE(hasLine(log, "| OPENCL # | AFFINITY | 10s  H/s | 60s  H/s | 15m  H/s |"));

        // The same launch list for the next job: the threads take it up.
        rig.hand(cnJob("two", 4));
        EXPECT_EQ(countLines(log, "use profile"), 1u);
        ASSERT_TRUE(test::runLoopUntil([&] {
            return !results.empty() && results.back().jobId == "two";
        }, 120));

        // No profile for the algorithm: a warning each time, one "stopped".
        Job argon(false, Algorithm::AR2_CHUKWA, String("client"));
        argon.setBlob(std::string(152, '0').c_str());
        backend.setJob(argon);
        backend.setJob(argon);
        EXPECT_EQ(countLines(log, "disabled (no suitable configuration found)"), 2u);
        EXPECT_EQ(countLines(log, " opencl   stopped ("), 1u);
        EXPECT_EQ(backend.hashrate(), nullptr);
    }
}


// A thread whose loop ended on a failure is started again at the next job,
// although the launch list is the same: the backend does not count it as
// running.
TEST(OclMiningBackend, ThreadThatEndedStartsAgainAtTheNextJob)
{
    ASSERT_TRUE(FakeGpu::load());

    test::OclBackendRig rig(oneThread(), cryptonightChecks());
    const test::LogCapture &log = rig.log;
    rig.start();
    ASSERT_TRUE(rig.mines(cnJob("one", 4), 120));

    // A blob the CryptoNight kernels cannot take ends the thread.
    Job big(false, Algorithm::CN_UPX2, String("client"));
    big.setBlob(std::string(2 * 406, '1').c_str());
    big.setId("big");
    rig.hand(big);
    ASSERT_TRUE(test::runLoopUntil([&] { return hasLine(log, "thread #0 failed with error job size too big"); }, 60));
    test::runLoopFor(200);   // the thread's loop has returned
    EXPECT_EQ(countLines(log, "use profile"), 1u);

    rig.hand(cnJob("two", 4));
    EXPECT_EQ(countLines(log, " opencl   stopped ("), 1u);
    EXPECT_EQ(countLines(log, "use profile"), 2u);
    ASSERT_TRUE(test::runLoopUntil([&] {
        return !rig.recorder.results.empty() && rig.recorder.results.back().jobId == "two";
    }, 120));

    // Running threads are left alone.
    rig.hand(cnJob("three", 4));
    EXPECT_EQ(countLines(log, "use profile"), 2u);
}


// The pause flag alone (as the nonce allocator sets it when a job's nonces
// are used up, with no new job for the workers to re-read): the thread ends
// the round under way and launches no other until the flag clears. Each
// round reserves the next nonces: the source's counter shows the launches.
TEST(OclMiningBackend, PauseHoldsTheLaunchesUntilResumed)
{
    ASSERT_TRUE(FakeGpu::load());

    test::OclBackendRig rig(oneThread(), cryptonightChecks());
    rig.start();
    ASSERT_TRUE(rig.mines(cnJob("one", 4), 120));

    // At most the round under way (or one about to start) reserves nonces
    // after the flag is set, however long a round takes on a loaded machine.
    NonceAllocator::setPaused(true);
    const uint64_t atPause = NonceAllocator::counter(0);
    test::runLoopFor(5000);
    const uint64_t held = NonceAllocator::counter(0);
    EXPECT_LE(held, atPause + kOneThreadIntensity);
    const size_t results = rig.recorder.results.size();

    NonceAllocator::setPaused(false);
    ASSERT_TRUE(test::runLoopUntil([&] {
        return NonceAllocator::counter(0) > held && rig.recorder.results.size() > results;
    }, 120));
    EXPECT_EQ(countLines(rig.log, "failed with error"), 0u);
}
