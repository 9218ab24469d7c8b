// The runners' plug-in calls and the worker's runner choice, against the
// stand-in plug-in loaded once for the whole program.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CudaTestSupport.h"
#include "FakeCuda.h"
#include "corvex/network/LogCapture.h"
#include "corvex/gpu/cuda/CudaCnRunner.h"
#include "corvex/gpu/cuda/CudaDevice.h"
#include "corvex/gpu/cuda/CudaKawPowRunner.h"
#include "corvex/gpu/cuda/CudaLaunchData.h"
#include "corvex/gpu/cuda/CudaLib.h"
#include "corvex/gpu/cuda/CudaRxRunner.h"
#include "corvex/gpu/cuda/CudaWorker.h"

using namespace corvex;

namespace {

class CudaRunners : public test::FakeCudaTest
{
protected:
    static void SetUpTestSuite()
    {
        FakeCudaTest::SetUpTestSuite();
        devices = new std::vector<CudaDevice>(CudaLib::devices(0, 0, {}));
    }

    static CudaLaunchData launch(Algorithm::Id algorithm, const char *thread)
    {
        // devices->at(0) throws if the probe found no device, so an empty probe fails the test at
        // once.
        return CudaLaunchData(&holder, algorithm, CudaThread(test::parseJson(thread)), devices->at(0));
    }

    static std::vector<CudaDevice> *devices;
    static test::JobHolder holder;
};

std::vector<CudaDevice> *CudaRunners::devices = nullptr;
test::JobHolder CudaRunners::holder;


// Cuts a log line down to the part from " nvidia " on, dropping what comes before the tag, so
// messages compare exactly; a line without the tag is returned whole.
std::string afterTag(const std::string &line)
{
    const size_t at = line.find(" nvidia ");
    return at == std::string::npos ? line : line.substr(at);
}

} // namespace


TEST_F(CudaRunners, InitAsksForTheThreadsValuesAndReportsRefusals)
{
    // 4 threads and 2 blocks give an intensity of 8; alloc receives index 0 with bfactor 6 and
    // bsleep 1, and deviceInfo receives blocks 2, threads 4 and the algorithm name.
    const CudaLaunchData data = launch(Algorithm::CN_R, R"({"index":0,"threads":4,"blocks":2,"bfactor":6,"bsleep":1})");
    {
        CudaCnRunner runner(3, data);
        EXPECT_TRUE(runner.init());
        EXPECT_EQ(runner.intensity(), 8u);
        EXPECT_EQ(fake().log(), "alloc(0,6,1) deviceInfo(0,2,4,cn/r,0) deviceInit(0) ");
    }
    // Destroying the runner at the end of the scope releases device 0's context, the last release
    // in the log.
    EXPECT_EQ(fake().log().substr(fake().log().rfind("release")), "release(0) ");

    // A failing deviceInit makes init return false and log one error naming thread #3.
    control().devices[0].initFails = 1;
    test::LogCapture log;
    CudaCnRunner runner(3, data);
    EXPECT_FALSE(runner.init());
    ASSERT_EQ(log.plain().size(), 1u);
    EXPECT_EQ(afterTag(log.plain()[0]), " nvidia   thread #3 failed with error device init failed");

    // The worker of a runner that cannot start, or of Argon2, fails its self-test.
    EXPECT_FALSE(CudaWorker(0, data).selfTest());
    control().devices[0].initFails = 0;
    // With init working again the worker's self-test passes; an AR2_CHUKWA launch still fails it.
    EXPECT_TRUE(CudaWorker(0, data).selfTest());
    EXPECT_FALSE(CudaWorker(0, launch(Algorithm::AR2_CHUKWA, R"({"threads":4,"blocks":2})")).selfTest());
}


TEST_F(CudaRunners, CryptoNightBatchesFindWhatTheCpuFinds)
{
    const CudaLaunchData data = launch(Algorithm::CN_1, R"({"threads":4,"blocks":2})");
    CudaCnRunner runner(0, data);
    ASSERT_TRUE(runner.init());

    Job job = test::makeJob(Algorithm::CN_1, 3, "a");
    ASSERT_TRUE(runner.set(job, job.blob()));

    uint32_t count      = 0;
    uint32_t nonces[16] = {};
    // A batch starting at nonce 100 hashes threads times blocks = 8 nonces, so every nonce found
    // lies in 100 to 107.
    ASSERT_TRUE(runner.run(100, &count, nonces));
    EXPECT_EQ(runner.processedHashes(), 8u);
    ASSERT_LE(count, 8u);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_GE(nonces[i], 100u);
        EXPECT_LT(nonces[i], 108u);
    }

    // A failed hash launch makes run return false and log one error for thread #0.
    control().failHash = 1;
    test::LogCapture log;
    EXPECT_FALSE(runner.run(108, &count, nonces));
    ASSERT_EQ(log.plain().size(), 1u);
    EXPECT_EQ(afterTag(log.plain()[0]), " nvidia   thread #0 failed with error launch failed");
}


TEST_F(CudaRunners, KawPowStopCutsABatchShortAndCountsOnlyTheHashesDone)
{
    const CudaLaunchData data = launch(Algorithm::KAWPOW_RVN, R"({"threads":8,"blocks":8})");
    CudaKawPowRunner runner(0, data);
    ASSERT_TRUE(runner.init());

    // Height 7 lies in epoch 0, as the DAG log line below expects.
    Job job = test::makeJob(Algorithm::KAWPOW_RVN, 1000000000, "k", 40, 7);
    uint8_t blob[Job::kMaxBlobSize];
    memcpy(blob, job.blob(), job.size());
    {
        // Only a preparation over a second is logged.
        test::LogCapture log;
        // Only the set with a 1100 ms preparation may log a DAG line, reporting at least four
        // digits of milliseconds; the second set with no delay must add none.
        control().prepareDelayMs = 1100;
        ASSERT_TRUE(runner.set(job, blob)) << fake().log();
        control().prepareDelayMs = 0;
        ASSERT_TRUE(runner.set(job, blob));

        std::vector<std::string> dag;
        for (const std::string &line : log.plain()) {
            if (line.find("DAG") != std::string::npos) {
                dag.push_back(afterTag(line));
            }
        }
        ASSERT_EQ(dag.size(), 1u);
        EXPECT_TRUE(std::regex_match(dag[0], std::regex(R"( nvidia   KawPow DAG for epoch 0 calculated \(\d{4,}ms\))")))
            << dag[0];
    }

    // The stop comes once the batch is under way (a whole batch takes 3.2 s
    // here); counted in the batch's own hashes, which load does not change.
    __atomic_store_n(&control().hashDelayUs, 50000u, __ATOMIC_RELAXED);   // read by a running batch
    uint32_t count      = 0;
    uint32_t nonces[16] = {};
    bool ran            = false;
    // Reset so the wait loop below sees the first hash of this batch; the loop gives up after 60
    // seconds.
    __atomic_store_n(&control().kawPowHashes, 0u, __ATOMIC_RELAXED);
    std::thread batch([&] { ran = runner.run(0, &count, nonces); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (__atomic_load_n(&control().kawPowHashes, __ATOMIC_RELAXED) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The stop reaches the plug-in as kawPowStopHash on device 0, and the batch ends with between
    // 1 and 63 of its 8 times 8 = 64 hashes counted.
    runner.jobEarlyNotification(job);
    batch.join();

    EXPECT_TRUE(ran);
    EXPECT_GT(runner.processedHashes(), 0u);
    EXPECT_LT(runner.processedHashes(), 64u);
    EXPECT_NE(fake().log().find("kawPowStopHash(0)"), std::string::npos);

    // The next batch runs whole again.
    __atomic_store_n(&control().hashDelayUs, 0u, __ATOMIC_RELAXED);   // read by a running batch
    // With no delay and no stop, the batch counts all 64 hashes.
    ASSERT_TRUE(runner.run(0, &count, nonces));
    EXPECT_EQ(runner.processedHashes(), 64u);

    // A plug-in that refuses the DAG stops the job.
    test::LogCapture log;
    Job far = test::makeJob(Algorithm::KAWPOW_RVN, 1000, "far", 40, 7500u * 2048);
    EXPECT_FALSE(runner.set(far, blob));
    ASSERT_FALSE(log.plain().empty());
    EXPECT_EQ(afterTag(log.plain().back()).substr(0, 44), " nvidia   KawPow failed to initialize DAG: ");
}


// threads times blocks is rounded down to a multiple of 32: 96 stays 96, 100 becomes 96, 31
// becomes 0 and 69632 is already one.
TEST_F(CudaRunners, RandomXBatchesAreWholeMultiplesOf32)
{
    const std::pair<const char *, size_t> cases[] = {
        { R"({"threads":32,"blocks":3})", 96 },
        { R"({"threads":10,"blocks":10})", 96 },
        { R"({"threads":31,"blocks":1})", 0 },
        { R"({"threads":1024,"blocks":68})", 69632 },
    };
    for (const auto &c : cases) {
        const CudaRxRunner runner(0, launch(Algorithm::RX_0, c.first));
        EXPECT_EQ(runner.intensity(), c.second) << c.first;
        EXPECT_EQ(runner.batchSize(), c.second) << c.first;
    }
}
