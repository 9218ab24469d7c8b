// The CUDA backend end to end inside the program: summary lines, threads
// started per profile, batches on the stand-in plug-in's CPU-backed devices,
// every found nonce checked again on the CPU by the share queue, READY and
// stop lines, and the API object.
#include "corvex/gpu/cuda/CudaMiningBackend.h"

#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CudaTestSupport.h"
#include "corvex/network/LoopRunner.h"
#include "FakeCuda.h"
#include "corvex/backend/HashrateHistory.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/network/LogCapture.h"
#include "corvex/gpu/cuda/CudaConfig.h"
#include "corvex/gpu/cuda/CudaLib.h"
#include "corvex/backend/CpuConfig.h"
#include "corvex/rx/IRxListener.h"
#include "corvex/rx/Rx.h"
#include "corvex/rx/RxConfig.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/gpu/FakeRxDataset.h"
#include "corvex/gpu/cuda/CudaRxRunner.h"
#include "corvex/network/JobResults.h"

using namespace corvex;

namespace {

class CudaBackend : public test::FakeCudaTest
{
protected:
    static void SetUpTestSuite()
    {
        FakeCudaTest::SetUpTestSuite();

        // Profiles are proposed once per process: done here, so that the
        // tests see only the profiles they write.
        control().deviceCount = 2;
        CudaConfig generated;
        generated.read(test::parseJson("true"));
    }

    void SetUp() override
    {
        FakeCudaTest::SetUp();
        control().deviceCount = 2;
        NonceAllocator::setPaused(false);
    }

    void TearDown() override
    {
        NonceAllocator::setPaused(true);
    }

    void configure(const std::string &profiles)
    {
        config.read(test::parseJson(
            (std::string(R"({"enabled":true,"loader":")") + QS_CORVEX_FAKE_CUDA + "\"," + profiles + "}").c_str()));
    }

    std::unique_ptr<CudaMiningBackend> makeBackend()
    {
        return std::unique_ptr<CudaMiningBackend>(
            new CudaMiningBackend([this]() -> const CudaConfig & { return config; }, &holder));
    }

    // The line from the tag on (log lines carry a time stamp before it).
    static std::vector<std::string> lines(const test::LogCapture &log)
    {
        std::vector<std::string> out;
        for (const std::string &line : log.plain()) {
            const size_t at = line.find(" nvidia ");
            out.push_back(at == std::string::npos ? line : line.substr(at));
        }
        return out;
    }

    static bool has(const test::LogCapture &log, const std::string &pattern)
    {
        const std::regex re(pattern);
        for (const std::string &line : lines(log)) {
            if (std::regex_search(line, re)) {
                return true;
            }
        }
        return false;
    }

    void mine(CudaMiningBackend &backend, const Job &job)
    {
        holder.set(job);
        backend.prepare(job);
        backend.setJob(job);
        NonceAllocator::touch();
    }

    CudaConfig config;
    test::JobHolder holder;
};

const char *kTwoThreads = R"("cn":[{"index":0,"threads":4,"blocks":2},{"index":1,"threads":4,"blocks":2}])";

} // namespace


TEST_F(CudaBackend, MinesCryptoNightAndEveryShareSurvivesTheCpuCheck)
{
    configure(kTwoThreads);
    test::LogCapture log;
    test::ShareQueue queue;
    std::unique_ptr<CudaMiningBackend> backend = makeBackend();

    EXPECT_EQ(lines(log), (std::vector<std::string>{
                              " * CUDA         11.4/12.2/6.21.0-fake",
                              " * CUDA GPU     #0 01:00.0 Fake GPU 0 1695/7001 MHz smx:28 arch:86 mem:7168/8192 MB",
                              " * CUDA GPU     #1 02:00.0 Fake GPU 1 1695/7001 MHz smx:28 arch:86 mem:7168/8192 MB" }));
    EXPECT_TRUE(backend->isEnabled());
    EXPECT_TRUE(backend->isEnabled(Algorithm::CN_R));
    EXPECT_FALSE(backend->isEnabled(Algorithm::AR2_CHUKWA));
    EXPECT_EQ(backend->hashrate(), nullptr);

    mine(*backend, test::makeJob(Algorithm::CN_1, 3, "a"));
    // Six results, and both devices at work (on a loaded machine one device
    // can find six before the other's first batch).
    ASSERT_TRUE(test::runLoopUntil([&] {
        const std::string calls = fake().log();
        return queue.recorder.results.size() >= 6 && calls.find("cnHash(0,") != std::string::npos &&
               calls.find("cnHash(1,") != std::string::npos;
    }, 120)) << fake().log();

    const std::vector<std::string> all = lines(log);
    ASSERT_GE(all.size(), 8u);
    const std::vector<std::string> started(all.begin() + 3, all.begin() + 8);
    EXPECT_EQ(started[0], " nvidia   use profile  cn  (2 threads) scratchpad 2048 KB");
    EXPECT_EQ(started[1], "|  # | GPU |  BUS ID | INTENSITY | THREADS | BLOCKS | BF |  BS | MEMORY | NAME");
    EXPECT_EQ(started[2], "|  0 |   0 | 01:00.0 |         8 |       4 |      2 |  0 |   0 |     16 | Fake GPU 0");
    EXPECT_EQ(started[3], "|  1 |   1 | 02:00.0 |         8 |       4 |      2 |  0 |   0 |     16 | Fake GPU 1");
    EXPECT_TRUE(std::regex_match(started[4], std::regex(R"( nvidia   READY threads 2/2 \(\d+ ms\))"))) << started[4];
    EXPECT_FALSE(has(log, "COMPUTE ERROR"));

    std::set<uint64_t> nonces;
    std::set<uint8_t> devices;
    for (const JobResult &result : queue.recorder.results) {
        EXPECT_EQ(result.backend, 2u);
        EXPECT_STREQ(result.jobId.data(), "a");
        EXPECT_GE(result.actualDiff(), 3u);
        nonces.insert(result.nonce);
    }
    EXPECT_EQ(nonces.size(), queue.recorder.results.size());

    // Both devices hashed, each its own nonces.
    const std::string calls = fake().log();
    EXPECT_NE(calls.find("cnHash(0,"), std::string::npos);
    EXPECT_NE(calls.find("cnHash(1,"), std::string::npos);

    backend->tick(0);
    ASSERT_NE(backend->hashrate(), nullptr);
    EXPECT_EQ(backend->hashrate()->rows(), 3u);

    rapidjson::Document doc(rapidjson::kObjectType);
    const std::string json = test::toText(backend->toJSON(doc));
    EXPECT_EQ(json.substr(0, json.find("\"hashrate\"")),
              R"({"type":"cuda","enabled":true,"algo":"cn/1","profile":"cn",)"
              R"("versions":{"cuda-runtime":"11.4","cuda-driver":"12.2","plugin":"6.21.0-fake"},)");
    EXPECT_NE(json.find(R"({"index":1,"threads":4,"blocks":2,"bfactor":0,"bsleep":0,"affinity":-1,"dataset_host":false,)"
                        R"("hashrate":[)"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("name":"Fake GPU 1","bus_id":"02:00.0","smx":28,"arch":86,"global_mem":8589934592,)"
                        R"("clock":1695,"memory_clock":7001})"),
              std::string::npos)
        << json;

    backend->stop();
    EXPECT_TRUE(std::regex_match(lines(log).back(), std::regex(R"( nvidia   stopped \(\d+ ms\))"))) << lines(log).back();
    EXPECT_EQ(backend->hashrate(), nullptr);
}


TEST_F(CudaBackend, JobsOfTheSameFamilyKeepTheThreadsAndOthersWithoutProfileStopThem)
{
    configure(kTwoThreads);
    test::LogCapture log;
    std::unique_ptr<CudaMiningBackend> backend = makeBackend();

    mine(*backend, test::makeJob(Algorithm::CN_1, 1000000000, "a"));
    ASSERT_TRUE(test::runLoopUntil([&] { return has(log, "READY"); }, 120));
    mine(*backend, test::makeJob(Algorithm::CN_R, 1000000000, "b", 76, 10));
    ASSERT_TRUE(test::runLoopUntil([&] { return fake().log().find("setJob(1,76,cn/r)") != std::string::npos; }, 120))
        << fake().log();
    EXPECT_FALSE(has(log, "stopped"));
    EXPECT_STREQ(backend->profileName().data(), "cn");

    mine(*backend, test::makeJob(Algorithm::AR2_CHUKWA, 1000, "c"));
    const std::vector<std::string> all = lines(log);
    const std::vector<std::string> tail(all.end() - 2, all.end());
    EXPECT_EQ(tail[0], " nvidia   disabled (no suitable configuration found)");
    EXPECT_TRUE(std::regex_match(tail[1], std::regex(R"( nvidia   stopped \(\d+ ms\))"))) << tail[1];
    EXPECT_EQ(backend->hashrate(), nullptr);
}


TEST_F(CudaBackend, ThreadsThatFailTheirSelfTestAreCounted)
{
    configure(kTwoThreads);
    std::unique_ptr<CudaMiningBackend> backend = makeBackend();

    {
        control().devices[1].initFails = 1;
        test::LogCapture log;
        mine(*backend, test::makeJob(Algorithm::CN_1, 1000000000, "a"));
        ASSERT_TRUE(test::runLoopUntil([&] { return has(log, "READY"); }, 120));
        EXPECT_TRUE(has(log, R"(^ nvidia   thread #1 failed with error device init failed$)"));
        EXPECT_TRUE(has(log, R"(^ nvidia   thread #1 self-test failed$)"));
        bool yellow = false;
        for (const std::string &line : log.colored()) {
            yellow = yellow || line.find("READY\x1b[0m threads \x1b[1;33m1/2") != std::string::npos;
        }
        EXPECT_TRUE(yellow);
        backend->stop();
    }

    control().devices[0].initFails = 1;
    fake().clearLog();
    test::LogCapture log;
    mine(*backend, test::makeJob(Algorithm::CN_1, 1000000000, "b"));
    ASSERT_TRUE(test::runLoopUntil([&] { return has(log, "failed to start threads"); }, 120));
    EXPECT_TRUE(has(log, R"(^ nvidia   disabled \(failed to start threads\)$)"));
    test::runLoopFor(300);
    EXPECT_EQ(fake().log().find("cnHash"), std::string::npos);
}


TEST_F(CudaBackend, MinesKawPowAndANewJobStopsTheBatch)
{
    configure(R"("kawpow":[{"index":0,"threads":8,"blocks":2}])");
    test::LogCapture log;
    test::ShareQueue queue;
    std::unique_ptr<CudaMiningBackend> backend = makeBackend();

    mine(*backend, test::makeJob(Algorithm::KAWPOW_RVN, 4, "k", 40, 7));
    ASSERT_TRUE(test::runLoopUntil([&] { return queue.recorder.results.size() >= 3; }, 120)) << fake().log();
    EXPECT_FALSE(has(log, "COMPUTE ERROR"));
    EXPECT_TRUE(has(log, R"(^ nvidia   use profile  kawpow  \(1 thread\) scratchpad 32 KB$)"));
    // The table shows the epoch's DAG as the memory.
    EXPECT_TRUE(has(log, R"(^\|  0 \|   0 \| 01:00\.0 \|        16 \|       8 \|      2 \|  0 \|   0 \|   1024 \| Fake GPU 0$)"));
    for (const JobResult &result : queue.recorder.results) {
        EXPECT_EQ(result.backend, 2u);
        EXPECT_STREQ(result.jobId.data(), "k");
    }

    // A new job stops the running batch through the plug-in.
    __atomic_store_n(&control().hashDelayUs, 20000u, __ATOMIC_RELAXED);   // read by a running batch
    test::runLoopFor(100);
    mine(*backend, test::makeJob(Algorithm::KAWPOW_RVN, 4, "l", 40, 8));
    EXPECT_NE(fake().log().find("kawPowStopHash(0)"), std::string::npos);
    backend->stop();
}


namespace {

class DatasetListener : public IRxListener
{
public:
    void onDatasetReady() override { ready = true; }
    bool ready = false;
};

} // namespace


TEST_F(CudaBackend, MinesRandomXOverTheDatasetOfTheJobsSeed)
{
    // Light mode: no dataset memory; the plug-in hashes over the seed's cache.
    rapidjson::Document rxSection  = test::parseJson(R"({"mode":"light","init":2})");
    rapidjson::Document cpuSection = test::parseJson(R"({"huge-pages":false})");
    RxConfig rx;
    rx.read(rxSection);
    CpuConfig cpu;
    cpu.read(cpuSection);

    Job job = test::makeJob(Algorithm::RX_0, 2, "r");
    ASSERT_TRUE(job.setSeedHash(std::string(64, '3').c_str()));
    memset(control().rxSeed, 0x33, 32);
    control().rxSeedSize  = 32;
    control().rxHashLimit = 4;   // light-mode hashes are slow

    DatasetListener listener;
    Rx::create(&listener);
    ASSERT_FALSE(Rx::init(job, rx, cpu));
    ASSERT_TRUE(test::runLoopUntil([&] { return listener.ready; }, 120));

    configure(R"("rx":[{"index":0,"threads":32,"blocks":1}])");
    test::LogCapture log;
    test::ShareQueue queue;
    std::unique_ptr<CudaMiningBackend> backend = makeBackend();
    mine(*backend, job);
    ASSERT_TRUE(test::runLoopUntil([&] { return queue.recorder.results.size() >= 2; }, 120)) << fake().log();
    EXPECT_FALSE(has(log, "COMPUTE ERROR"));
    for (const JobResult &result : queue.recorder.results) {
        EXPECT_EQ(result.backend, 2u);
        EXPECT_GE(result.actualDiff(), 2u);
    }

    // A job of the same seed leaves the plug-in's dataset as it is.
    Job next = test::makeJob(Algorithm::RX_0, 2, "s");
    ASSERT_TRUE(next.setSeedHash(std::string(64, '3').c_str()));
    mine(*backend, next);
    ASSERT_TRUE(test::runLoopUntil([&] {
        const std::string calls = fake().log();
        return calls.find("setJob(0,76,rx/0)") != calls.rfind("setJob(0,76,rx/0)");
    }, 120));
    const std::string calls = fake().log();
    EXPECT_NE(calls.find("rxPrepare(0,null,0,0,32)"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("rxPrepare"), calls.rfind("rxPrepare")) << calls;

    backend->stop();
    Rx::destroy();
}


namespace {

CudaRxRunner::DatasetView fakeView(const Job &job)
{
    const uint8_t *memory = nullptr;
    const test::FakeRxDatasets::State state = test::FakeRxDatasets::find(job.seed(), &memory);
    return { state == test::FakeRxDatasets::kReady, memory, memory ? test::FakeRxDataset::kSize : 0 };
}


// fakeView that counts the holds taken and those not let go yet.
std::atomic<int> holdsTaken{ 0 };
std::atomic<int> holdsHeld{ 0 };

CudaRxRunner::DatasetView holdingView(const Job &job)
{
    const CudaRxRunner::DatasetView view = fakeView(job);
    if (view.ready) {
        ++holdsTaken;
        ++holdsHeld;
    }
    return view;
}


void releaseHold()
{
    --holdsHeld;
}


size_t count(const test::ResultRecorder &recorder, const char *jobId)
{
    size_t n = 0;
    for (const JobResult &result : recorder.results) {
        n += result.jobId == jobId ? 1 : 0;
    }
    return n;
}


size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}


Job rxJob(const char *id, char seed)
{
    Job job = test::makeJob(Algorithm::RX_0, 4, id);
    job.setSeedHash(std::string(64, seed).c_str());
    return job;
}

} // namespace


// Each seed's dataset goes to the plug-in, which hashes over it: every share
// is hashed again on the CPU over the dataset of its job's seed. A job whose
// dataset is being built is waited for, and a seed that comes back is
// prepared again. The dataset is held while the plug-in takes it and for
// each batch it hashes over it, and let go after.
TEST_F(CudaBackend, EachSeedsDatasetGoesToThePlugIn)
{
    randomx::selectConfig(Algorithm::RX_0);
    CudaRxRunner::setDatasetSource(holdingView, releaseHold);
    test::FakeRxDatasets::set(0xaa, test::FakeRxDatasets::kReady);
    control().rxHashLimit = 8;

    configure(R"("rx":[{"index":0,"threads":32,"blocks":1}])");
    test::LogCapture log;
    test::ResultRecorder recorder;
    JobResults::setListener(&recorder, true);
    JobResults::setHashing(test::fakeRxShareHashing());
    std::unique_ptr<CudaMiningBackend> backend = makeBackend();

    mine(*backend, rxJob("a1", 'a'));
    ASSERT_TRUE(test::runLoopUntil([&] { return count(recorder, "a1") >= 1; }, 120)) << fake().log();

    // A new seed whose dataset is being built: the thread waits for it.
    test::FakeRxDatasets::set(0xbb, test::FakeRxDatasets::kPending);
    mine(*backend, rxJob("b1", 'b'));
    test::runLoopUntil([&] { return test::FakeRxDatasets::pendingFinds(0xbb) >= 3 || has(log, "failed with error"); },
                       120);
    EXPECT_EQ(occurrences(fake().log(), "rxPrepare("), 1u);

    test::FakeRxDatasets::set(0xbb, test::FakeRxDatasets::kReady);
    mine(*backend, rxJob("b1", 'b'));
    ASSERT_TRUE(test::runLoopUntil([&] { return count(recorder, "b1") >= 1; }, 120)) << fake().log();
    EXPECT_EQ(occurrences(fake().log(), "rxPrepare("), 2u);

    // Two seeds 0.3 s apart, the second the first seed again.
    test::FakeRxDatasets::set(0xcc, test::FakeRxDatasets::kPending);
    mine(*backend, rxJob("c1", 'c'));
    test::runLoopFor(300);
    mine(*backend, rxJob("a2", 'a'));
    ASSERT_TRUE(test::runLoopUntil([&] { return count(recorder, "a2") >= 1; }, 120)) << fake().log();
    EXPECT_EQ(occurrences(fake().log(), "rxPrepare("), 3u);

    EXPECT_FALSE(has(log, "COMPUTE ERROR"));
    EXPECT_FALSE(has(log, "failed with error"));
    EXPECT_TRUE(has(log, R"(^ nvidia   use profile  rx )"));
    EXPECT_EQ(backend->hashrate() != nullptr, true);

    backend->stop();
    EXPECT_EQ(holdsHeld.load(), 0);
    const std::string calls = fake().log();
    EXPECT_GE(static_cast<size_t>(holdsTaken.load()), occurrences(calls, "rxHash(") + occurrences(calls, "rxPrepare("));
    JobResults::stop();
    CudaRxRunner::setDatasetSource(nullptr);
    test::FakeRxDatasets::clear();
}


// A plug-in that reports more hits than the 16 entries of the nonce array:
// the count is read as 16, so nothing beyond the array is read.
TEST_F(CudaBackend, CountAboveTheNonceArrayIsReadAsItsSize)
{
    control().reportedCount = 0x40000000;
    configure(R"("cn":[{"index":0,"threads":4,"blocks":2}])");
    test::LogCapture log;
    test::ShareQueue queue;
    std::unique_ptr<CudaMiningBackend> backend = makeBackend();

    mine(*backend, test::makeJob(Algorithm::CN_1, 1, "a"));
    ASSERT_TRUE(test::runLoopUntil([&] { return queue.recorder.results.size() >= 16; }, 120)) << fake().log();
    for (const JobResult &result : queue.recorder.results) {
        EXPECT_STREQ(result.jobId.data(), "a");
    }
    backend->stop();
}


// The pause flag alone (as the nonce allocator sets it when a job's nonces
// are used up, with no new job for the workers to re-read): the threads end
// the launch under way and start no other until the flag clears.
TEST_F(CudaBackend, PauseHoldsTheLaunchesUntilResumed)
{
    configure(R"("cn":[{"index":0,"threads":4,"blocks":2}])");
    test::LogCapture log;
    test::ShareQueue queue;
    std::unique_ptr<CudaMiningBackend> backend = makeBackend();

    mine(*backend, test::makeJob(Algorithm::CN_1, 1, "a"));
    ASSERT_TRUE(test::runLoopUntil([&] { return queue.recorder.results.size() >= 2; }, 120)) << fake().log();

    auto launches = [] { return occurrences(fake().log(), "cnHash("); };
    // A launch is logged when it ends: at most the one under way (or one
    // about to start) comes after the flag, however slow the machine is.
    NonceAllocator::setPaused(true);
    const size_t atPause = launches();
    test::runLoopFor(3000);
    const size_t held = launches();
    EXPECT_LE(held, atPause + 1);
    const size_t results = queue.recorder.results.size();

    NonceAllocator::setPaused(false);
    ASSERT_TRUE(test::runLoopUntil([&] { return launches() > held && queue.recorder.results.size() > results; }, 120))
        << fake().log();
    for (const JobResult &result : queue.recorder.results) {
        EXPECT_STREQ(result.jobId.data(), "a");
    }
    backend->stop();
}
