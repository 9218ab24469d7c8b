/*
 * Checks the queue that carries shares from worker threads to a listener on the libuv loop thread,
 * and the recheck it runs on GPU bundles before delivery. SetUp installs FakeHashing through
 * JobResults::setHashing, so each hash result is set by its nonce and a test chooses which
 * candidates pass a target. FakeHashing's static atomics are shared between the test thread and
 * the thread that hashes, and SetUp resets the ones that steer behaviour. Recorder collects
 * deliveries and checks that each arrives on the thread that runs the loop. TearDown stops the
 * queue and drains the loop, so no work item from one test reaches the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <uv.h>

#include "LogCapture.h"
#include "LoopRunner.h"
#include "corvex/network/GpuShareHashing.h"
#include "corvex/network/IJobResultListener.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/JobResults.h"

using namespace corvex;

namespace {

// Collects every delivered result, and fails the test if a delivery comes from a thread other than
// the one that built it.
class Recorder : public IJobResultListener
{
public:
    void onJobResult(const JobResult &result) override
    {
        // loopThread was taken when the Recorder was built, on the test thread that also runs the
        // uv loop, so a delivery made straight from a producer thread fails here.
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        results.push_back(result);
        // Lets a test act in the middle of a delivery pass, as ListenerMayStopTheQueueMidPass does
        // when it calls stop() from here.
        if (onResult) {
            onResult(result);
        }
    }

    // The nonces of the results so far, in delivery order.
    std::vector<uint64_t> delivered() const
    {
        // Only the nonces are copied, so a whole ordering can be compared in one EXPECT.
        std::vector<uint64_t> out;
        for (const JobResult &result : results) {
            out.push_back(result.nonce);
        }
        return out;
    }

    std::thread::id loopThread = std::this_thread::get_id();
    std::vector<JobResult> results;
    std::function<void(const JobResult &)> onResult;
};


// The blob is size bytes of zero, given as 2 * size hex digits. The client id "client-1" and the
// default difficulty of 1000 are what ManyProducersNothingLostOrderKeptPerProducer checks on each
// result.
Job makeJob(Algorithm::Id algo, size_t size, const char *id, uint64_t diff = 1000)
{
    Job job(false, Algorithm(algo), String("client-1"));
    job.setBlob(std::string(size * 2, '0').c_str());
    job.setId(id);
    job.setDiff(diff);
    return job;
}



// Fake services that hash to a value chosen per nonce: bytes 24-31 hold the
// nonce times the given factor, so a test picks which nonces pass.
struct FakeHashing
{
    // The hash kind passed to cnHashFind: 1 when the listener was set with true, 3 when it was set
    // with false.
    static std::atomic<int> cnKind;
    static std::atomic<size_t> cnMemory;
    // Multiplies the nonce to give the hash value. With 1, the value equals the nonce, so under
    // target 50 nonces 10 and 30 pass and 50 does not.
    static std::atomic<uint64_t> factor;
    // While true, cnHash spins. Tests use it to keep a check in progress while they call stop() or
    // setListener().
    static std::atomic<bool> block;
    // Set as soon as cnHash starts and before it spins, so a test can wait until a check is in
    // progress.
    static std::atomic<bool> entered;
    // Counts only the cnHash calls that got past the block, which is how
    // StopWaitsForTheCheckUnderWay sees that stop() prevented the remaining candidates from being
    // hashed.
    static std::atomic<int> hashes;
    static std::atomic<int> kawpowEpoch;
    static std::atomic<bool> rxSoftAes;
    static std::atomic<size_t> hashedSize;
    // When false, rxDataset returns null, and the RandomX bundle is then dropped without a log
    // line.
    static std::atomic<bool> datasetReady;
    static std::mutex kawpowMutex;

    // Fills all 32 bytes with 0xee, then writes the value little-endian into bytes 24 to 31, the
    // bytes the difficulty is read from. For example, value 10 gives out[24] = 10 and bytes 25 to
    // 31 zero, which GpuBundleRecheckedCpuSharesFirstComputeErrorNamed checks.
    static void writeTail(uint8_t *out, uint64_t value)
    {
        memset(out, 0xee, 32);
        for (int i = 0; i < 8; ++i) {
            out[24 + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }

    // memcpy reads the four nonce bytes without an unaligned load. Callers pass offset 39, the
    // nonce offset that Job_test gives for RandomX and CryptoNight blobs.
    static uint32_t nonceOf(const uint8_t *input, size_t offset)
    {
        uint32_t n = 0;
        memcpy(&n, input + offset, 4);
        return n;
    }

    static void cnHash(const uint8_t *input, size_t size, uint8_t *output, void **ctx, uint64_t)
    {
        entered = true;
        while (block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A null ctx[0] would mean cnCtxCreate had not run before hashing.
        EXPECT_NE(ctx[0], nullptr);
        ++hashes;
        hashedSize = size;
        // The hash records the size it was given (76 or 80 in these tests), so a test can check
        // that the whole blob was hashed.
        writeTail(output, nonceOf(input, 39) * factor);
    }

    static GpuShareHashing services()
    {
        GpuShareHashing s;
        // Requires exactly one context on 64-byte aligned memory. It records the size, which is 2
        // MiB for CN_R in the GPU test.
        s.cnCtxCreate = [](void **ctx, uint8_t *memory, size_t size, size_t count) {
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 64, 0u);
            cnMemory = size;
            ctx[0]   = memory;
        };
        // Returning null for the GhostRider family makes those bundles fall through without any
        // hash, as RandomXNeedsReadyDatasetArgon2AndUnknownAreDroppedSilently expects.
        s.cnHashFind = [](const Algorithm &algorithm, int kind, int assembly) -> GpuShareHashing::CnHashFn {
            EXPECT_EQ(assembly, 0);
            cnKind = kind;
            return algorithm.family() == Algorithm::FAMILY_GHOSTRIDER ? nullptr : cnHash;
        };
        // A function-local static gives a stable non-null address to stand for a ready dataset.
        s.rxDataset = [](const Job &, uint32_t node) -> void * {
            EXPECT_EQ(node, 0u);
            static int dataset;
            return datasetReady ? &dataset : nullptr;
        };
        // The dataset pointer is handed back as the VM handle. softAes is kept so the test can see
        // it follows the flag passed to setListener.
        s.rxVmCreate = [](void *dataset, uint8_t *, bool softAes, int, uint32_t) -> void * {
            rxSoftAes = softAes;
            return dataset;
        };
        s.rxVmDestroy     = [](void *) {};
        s.rxCalculateHash = [](void *, const void *input, size_t size, void *output) {
            hashedSize = size;
            writeTail(static_cast<uint8_t *>(output), nonceOf(static_cast<const uint8_t *>(input), 39) * factor);
        };
        s.kawpowMutex     = &kawpowMutex;
        s.kawpowCache     = []() -> void * { static int cache; return &cache; };
        // Records the epoch so the KawPow test can compare it with height / 7500. It succeeds only
        // for epochs below 2048.
        s.kawpowCacheInit = [](uint32_t epoch) {
            EXPECT_FALSE(kawpowMutex.try_lock());   // called with the lock held
            kawpowEpoch = static_cast<int>(epoch);
            return epoch < 2048;
        };
        s.kawpowCalculate = [](void *, uint32_t, const uint8_t *, uint64_t nonce, uint8_t *output, uint8_t *mix) {
            // Compared in reversed byte order: bytes 0-7 reversed are the value.
            const uint64_t value = (nonce & 0xffffffff) * factor;
            memset(output, 0xee, 32);
            for (int i = 0; i < 8; ++i) {
                output[7 - i] = static_cast<uint8_t>(value >> (8 * i));
            }
            // The mix filled with 0x4d is what the test finds in JobResult::mixHash[0].
            memset(mix, 0x4d, 32);
        };
        return s;
    }
};

std::atomic<int> FakeHashing::cnKind{0};
std::atomic<size_t> FakeHashing::cnMemory{0};
std::atomic<uint64_t> FakeHashing::factor{1};
std::atomic<bool> FakeHashing::block{false};
std::atomic<bool> FakeHashing::entered{false};
std::atomic<int> FakeHashing::hashes{0};
std::atomic<int> FakeHashing::kawpowEpoch{-1};
std::atomic<bool> FakeHashing::rxSoftAes{false};
std::atomic<size_t> FakeHashing::hashedSize{0};
std::atomic<bool> FakeHashing::datasetReady{true};
std::mutex FakeHashing::kawpowMutex;


class JobResultsTest : public ::testing::Test
{
protected:
    // The statics outlive each test, so they are put back to a known state and the fake services
    // are installed again before every test.
    void SetUp() override
    {
        FakeHashing::factor       = 1;
        FakeHashing::block        = false;
        FakeHashing::entered      = false;
        FakeHashing::hashes       = 0;
        FakeHashing::datasetReady = true;
        JobResults::setHashing(FakeHashing::services());
    }

    // stop() comes first so nothing new is queued. The drain then lets pending loop callbacks
    // finish before the next test installs its own listener.
    void TearDown() override
    {
        JobResults::stop();
        test::drainLoop();
    }

    test::LogCapture log;
};

} // namespace


TEST_F(JobResultsTest, ManyProducersNothingLostOrderKeptPerProducer)
{
    Recorder recorder;
    // The second argument picks the AES kind: true gives hardware AES (cnKind 1), false gives
    // software AES (cnKind 3, softAes), as the GPU and RandomX tests show.
    JobResults::setListener(&recorder, true);

    constexpr uint32_t kThreads = 8;
    constexpr uint32_t kShares  = 2000;
    const Job job = makeJob(Algorithm::RX_0, 76, "job-1");
    uint8_t hash[32]{};

    // Eight threads each submit 2000 shares and one done(), so 8 * 2001 = 16008 deliveries are
    // expected.
    std::vector<std::thread> producers;
    for (uint32_t t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (uint32_t i = 0; i < kShares; ++i) {
                // The producer index goes in bits 16 and up and the share index in the low 16
                // bits. Because 2000 < 65536, every nonce tells which producer and which share it
                // is.
                JobResults::submit(job, (t << 16) | i, hash);
            }
            JobResults::done(job);
        });
    }

    // The loop runs on this thread while the producers push, and they are joined only after that.
    // Otherwise queued shares would have nowhere to go until the loop ran.
    const bool all = test::runLoopUntil([&] { return recorder.results.size() == kThreads * (kShares + 1); });
    for (auto &p : producers) {
        p.join();
    }
    ASSERT_TRUE(all) << recorder.results.size();

    std::vector<int64_t> last(kThreads, -1);
    size_t markers = 0;
    for (const auto &r : recorder.results) {
        // A done() call arrives as a result with difficulty 0 and nonce 0. These markers are
        // counted apart from the shares.
        if (r.diff == 0) {
            ++markers;
            EXPECT_EQ(r.nonce, 0u);
            continue;
        }
        const uint32_t t = static_cast<uint32_t>(r.nonce >> 16);
        const int64_t i  = static_cast<int64_t>(r.nonce & 0xffff);
        ASSERT_LT(t, kThreads);
        // Shares from different producers may interleave, but each producer's shares must arrive
        // as 0, 1, 2 and so on with no gap.
        EXPECT_EQ(i, last[t] + 1) << "producer " << t;
        last[t] = i;
        EXPECT_TRUE(r.jobId == "job-1");
        EXPECT_TRUE(r.clientId == "client-1");
        EXPECT_EQ(r.diff, 1000u);
    }
    EXPECT_EQ(markers, kThreads);
}


TEST_F(JobResultsTest, NothingDeliveredAfterStopWhileProducersRun)
{
    Recorder recorder;
    // The producers push shares, bundles and done markers without pause, so stop() is called while
    // items are being queued and while bundles are waiting to be hashed.
    JobResults::setListener(&recorder, true);

    const Job job = makeJob(Algorithm::CN_R, 76, "job-2");
    const uint32_t nonce = 5;
    uint8_t hash[32]{};

    std::atomic<bool> running{true};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            while (running) {
                JobResults::submit(job, 1, hash);
                JobResults::submitBundle(job, &nonce, 1, 0);
                JobResults::done(job);
            }
        });
    }

    // Waiting for more than 1000 deliveries makes sure the producers are running when stop() is
    // called.
    ASSERT_TRUE(test::runLoopUntil([&] { return recorder.results.size() > 1000; }));
    JobResults::stop();
    const size_t atStop = recorder.results.size();

    // Producers keep queueing into nothing while the loop keeps running.
    test::runLoopFor(200);
    running = false;
    for (auto &p : producers) {
        p.join();
    }
    test::drainLoop();
    // After the producers end and the loop is drained, the count must not have moved since stop().
    EXPECT_EQ(recorder.results.size(), atStop);
}


TEST_F(JobResultsTest, SharesQueuedBeforeWakeDeliveredInOnePassInOrder)
{
    Recorder recorder;
    // false selects software AES. The results here bypass hashing, so only the delivery order
    // matters.
    JobResults::setListener(&recorder, false);
    const Job job = makeJob(Algorithm::RX_0, 76, "job-3");
    uint8_t hashA[32]{};
    uint8_t hashB[32]{};
    // Bytes 24 to 31 read little-endian give 0x0100000000000000, so actualDiff is
    // 0xffffffffffffffff divided by that, which is 255. The all-zero hashA gives 0.
    hashB[31] = 1;   // actual difficulty from bytes 24-31
    uint8_t signature[64];
    memset(signature, 0x33, sizeof(signature));

    // Each submit runs on its own thread and is joined before the loop runs, so all three items
    // are queued before the loop wakes.
    std::thread([&] { JobResults::submit(job, 11, hashA); }).join();
    std::thread([&] { JobResults::submit(job, 22, hashB, signature); }).join();
    std::thread([&] { JobResults::done(job); }).join();

    uv_run(uv_default_loop(), UV_RUN_NOWAIT);   // one wake-up drains all three
    ASSERT_EQ(recorder.results.size(), 3u);
    EXPECT_EQ(recorder.results[0].nonce, 11u);
    EXPECT_FALSE(recorder.results[0].hasMinerSignature);
    EXPECT_EQ(recorder.results[0].actualDiff(), 0u);
    EXPECT_EQ(recorder.results[1].nonce, 22u);
    EXPECT_TRUE(recorder.results[1].hasMinerSignature);
    EXPECT_EQ(recorder.results[1].minerSignature[63], 0x33);
    EXPECT_EQ(recorder.results[1].actualDiff(), 0xffffffffffffffffull / 0x0100000000000000ull);
    // done() appears as a result with difficulty 0 that still carries the job id and algorithm.
    EXPECT_EQ(recorder.results[2].diff, 0u);                    // the used-up marker
    EXPECT_TRUE(recorder.results[2].jobId == "job-3");
    EXPECT_EQ(recorder.results[2].algorithm.id(), Algorithm::RX_0);
}


TEST_F(JobResultsTest, QueueingWithoutListenerIsDropped)
{
    // No listener is set, so these items must be thrown away rather than kept for whichever
    // listener comes next.
    const Job job = makeJob(Algorithm::RX_0, 76, "job-4");
    uint8_t hash[32]{};
    const uint32_t nonce = 1;
    JobResults::submit(job, 1, hash);
    JobResults::submitBundle(job, &nonce, 1, 0);
    JobResults::done(job);

    Recorder recorder;
    JobResults::setListener(&recorder, true);
    test::drainLoop();
    EXPECT_TRUE(recorder.results.empty());
}


TEST_F(JobResultsTest, GpuBundleRecheckedCpuSharesFirstComputeErrorNamed)
{
    Recorder recorder;
    JobResults::setListener(&recorder, true);

    // Backend 1 appears as "opencl" in the compute-error line below.
    Job job = makeJob(Algorithm::CN_R, 76, "gpu-1");
    job.setBackend(1);
    job.setDiff(0);
    job.setTarget("0000000000000000");
    // target 50: nonces 10 and 30 pass, 50 does not
    Job target50 = job;
    // A difficulty of max / 50 gives target 50 (the assert checks this). The fake hash then passes
    // nonces 10 and 30 and fails 50.
    target50.setDiff(0xffffffffffffffffull / 50);
    ASSERT_EQ(target50.target(), 50u);

    const uint32_t nonces[] = {10, 50, 30};
    uint8_t hash[32]{};
    // The last argument shows up as the device number in the log: 3 here gives "GPU #3". Nonce 50
    // fails the recheck and yields exactly one error line.
    JobResults::submitBundle(target50, nonces, 3, 3);
    JobResults::submit(target50, 7, hash);

    // A bundle's shares come back in one delivery: once as many as expected have come, whatever
    // else the check let through is there too, and the comparison names it.
    test::runLoopUntil([&] { return recorder.results.size() >= 3; });
    test::drainLoop();
    // The plain submit needs no hashing, so it comes out ahead of the bundle even though it was
    // queued after it.
    ASSERT_EQ(recorder.delivered(), (std::vector<uint64_t>{7, 10, 30}));   // the CPU share of the pass first
    EXPECT_EQ(recorder.results[1].backend, 1u);
    EXPECT_EQ(recorder.results[1].diff, target50.diff());
    EXPECT_EQ(recorder.results[1].result[24], 10);
    EXPECT_EQ(FakeHashing::cnKind, 1);                   // hardware AES
    EXPECT_EQ(FakeHashing::cnMemory, size_t(2) << 20);   // the algorithm's main memory
    EXPECT_EQ(FakeHashing::hashedSize, 76u);

    const auto lines = log.plain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("opencl"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("GPU #3 COMPUTE ERROR"), std::string::npos) << lines[0];

    // Software AES when the CPU lacks it.
    JobResults::stop();
    // After stop(), setListener starts the queue again. Passing false this time makes cnHashFind
    // receive kind 3 for the one-nonce bundle.
    JobResults::setListener(&recorder, false);
    JobResults::submitBundle(target50, nonces, 1, 0);
    test::runLoopUntil([&] { return recorder.results.size() >= 4; });
    test::drainLoop();
    ASSERT_EQ(recorder.delivered(), (std::vector<uint64_t>{7, 10, 30, 10}));
    EXPECT_EQ(FakeHashing::cnKind, 3);
}


TEST_F(JobResultsTest, KawPowEpochAndReversedComparison)
{
    Recorder recorder;
    JobResults::setListener(&recorder, true);

    // The expected epoch is height / 7500: 7499 gives 0, 7500 gives 1, 15000 gives 2.
    struct Case { uint64_t height; int epoch; };
    const Case cases[] = {{7499, 0}, {7500, 1}, {15000, 2}};
    for (const auto &c : cases) {
        recorder.results.clear();
        Job job = makeJob(Algorithm::KAWPOW_RVN, 40, "kp");
        job.setBackend(2);
        job.setHeight(c.height);
        job.blob()[0]  = 0xab;    // header byte
        // The KawPow nonce starts at byte 32, so byte 36 is its fifth byte. It becomes bits 32 to
        // 39 of the 64-bit nonce, giving 0x77 << 32 | 99 below.
        job.blob()[36] = 0x77;    // pool's part of the 64-bit nonce
        job.setDiff(0xffffffffffffffffull / 100);
        ASSERT_EQ(job.target(), 100u);

        const uint32_t nonces[] = {99, 100};
        // Target 100 passes nonce 99 and fails 100. Each case therefore gives one result and one
        // "GPU #1" error line, three lines across the three cases.
        JobResults::submitBundle(job, nonces, 2, 1);
        ASSERT_TRUE(test::runLoopUntil([&] { return !recorder.results.empty(); }));
        test::drainLoop();

        ASSERT_EQ(recorder.results.size(), 1u);
        EXPECT_EQ(FakeHashing::kawpowEpoch, c.epoch);
        const JobResult &r = recorder.results[0];
        EXPECT_EQ(r.nonce, 0x0000007700000000ull | 99);
        EXPECT_EQ(r.headerHash[0], 0xab);
        EXPECT_EQ(r.mixHash[0], 0x4d);
        EXPECT_EQ(r.result[7], 99);   // the hash as computed, not reversed
        EXPECT_EQ(r.backend, 2u);
    }

    const auto lines = log.plain();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("nvidia"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("GPU #1 COMPUTE ERROR"), std::string::npos) << lines[0];
}


TEST_F(JobResultsTest, RandomXNeedsReadyDatasetArgon2AndUnknownAreDroppedSilently)
{
    Recorder recorder;
    JobResults::setListener(&recorder, false);
    const uint32_t nonces[] = {1, 2};

    // difficulty 1 gives the largest target, so any fake hash passes, and a missing result can
    // only mean the bundle was dropped.
    Job rx = makeJob(Algorithm::RX_WOW, 80, "rx");
    rx.setDiff(1);   // every hash passes
    FakeHashing::datasetReady = false;
    JobResults::submitBundle(rx, nonces, 2, 0);
    Job argon = makeJob(Algorithm::AR2_CHUKWA, 76, "ar2");
    argon.setDiff(1);
    JobResults::submitBundle(argon, nonces, 2, 0);
    Job gr = makeJob(Algorithm::GHOSTRIDER_RTM, 80, "gr");
    gr.setDiff(1);
    JobResults::submitBundle(gr, nonces, 2, 0);

    // A passing bundle last in the same pass shows the whole work item was checked.
    Job cn = makeJob(Algorithm::CN_R, 76, "cn");
    // This bundle is queued last, so its delivery shows the earlier three were handled and
    // produced nothing.
    cn.setDiff(1);
    JobResults::submitBundle(cn, nonces, 1, 0);
    ASSERT_TRUE(test::runLoopUntil([&] { return !recorder.results.empty(); }));
    // The extra 50 ms gives any late delivery from the dropped bundles time to show up.
    test::runLoopFor(50);
    ASSERT_EQ(recorder.results.size(), 1u);
    EXPECT_TRUE(recorder.results[0].jobId == "cn");
    EXPECT_TRUE(log.plain().empty());

    FakeHashing::datasetReady = true;
    // With the dataset ready, the same bundle yields both nonces. The flag false from setListener
    // reaches rxVmCreate as softAes true.
    JobResults::submitBundle(rx, nonces, 2, 0);
    ASSERT_TRUE(test::runLoopUntil([&] { return recorder.results.size() == 3; }));
    EXPECT_TRUE(FakeHashing::rxSoftAes);
    EXPECT_EQ(FakeHashing::hashedSize, 80u);
    EXPECT_EQ(recorder.results[1].nonce, 1u);
    EXPECT_EQ(recorder.results[2].nonce, 2u);
}


namespace {

// Lets the blocked fake hash go on 0.2 s after it is made, from a thread of
// its own.
class Unblocker
{
public:
    // The destructor joins the thread, so leaving the Unblocker's scope waits out the 200 ms.
    Unblocker() :
        m_thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            FakeHashing::block = false;
        })
    {}

    ~Unblocker() { m_thread.join(); }

private:
    std::thread m_thread;
};

} // namespace


// The program frees the hashing state (the KawPow cache, the datasets) after
// it has stopped the queue, at its exit too: stop() returns only once the
// check under way on the pool has ended.
TEST_F(JobResultsTest, StopWaitsForTheCheckUnderWay)
{
    // cnHash blocks on the first of three candidates. stop() is then called while a separate
    // thread unblocks it 200 ms later. If block is still true when stop() returns, stop() did not
    // wait.
    Recorder recorder;
    JobResults::setListener(&recorder, true);

    Job job = makeJob(Algorithm::CN_R, 76, "under-way");
    job.setDiff(1);
    const uint32_t nonces[] = { 4, 5, 6 };
    FakeHashing::block = true;
    JobResults::submitBundle(job, nonces, 3, 0);
    ASSERT_TRUE(test::runLoopUntil([] { return FakeHashing::entered.load(); }));

    Unblocker unblock;
    JobResults::stop();
    EXPECT_FALSE(FakeHashing::block.load()) << "stop() returned while the check was hashing";
    // The other candidates of the bundle are not hashed once stopped.
    EXPECT_EQ(FakeHashing::hashes.load(), 1);
    test::drainLoop();
    EXPECT_TRUE(recorder.results.empty());
}


TEST_F(JobResultsTest, StoppedQueueDeliversNoLateGpuCheck)
{
    Recorder recorder;
    JobResults::setListener(&recorder, true);

    Job job = makeJob(Algorithm::CN_R, 76, "late");
    job.setDiff(1);
    const uint32_t nonce = 4;
    FakeHashing::block = true;
    JobResults::submitBundle(job, &nonce, 1, 0);

    ASSERT_TRUE(test::runLoopUntil([] { return FakeHashing::entered.load(); }));
    {
        // stop() waits for the check under way: let it end meanwhile.
        Unblocker unblock;
        // Leaving this scope joins the unblocking thread, so the check has ended by the time the
        // loop runs.
        JobResults::stop();   // the Network goes away mid-check
    }

    // A stopped queue must still let the pending work item finish, and must not deliver its
    // result.
    uv_run(uv_default_loop(), UV_RUN_DEFAULT);   // returns once the check's work item is done
    EXPECT_TRUE(recorder.results.empty());

    // A new queue does not receive the old check either.
    FakeHashing::block   = true;
    FakeHashing::entered = false;
    JobResults::setListener(&recorder, true);
    JobResults::submitBundle(job, &nonce, 1, 0);
    ASSERT_TRUE(test::runLoopUntil([] { return FakeHashing::entered.load(); }));
    // A second check is blocked while setListener replaces the queue. Its result must go neither
    // to the listener it was started for nor to the new one.
    Recorder next;
    {
        Unblocker unblock;
        JobResults::setListener(&next, true);
    }
    test::runLoopFor(200);
    EXPECT_TRUE(recorder.results.empty());
    EXPECT_TRUE(next.results.empty());
}


TEST_F(JobResultsTest, ListenerMayStopTheQueueMidPass)
{
    Recorder recorder;
    JobResults::setListener(&recorder, true);
    // The first delivery stops the queue, so the second share, already queued in the same pass,
    // must not be delivered.
    recorder.onResult = [](const JobResult &) { JobResults::stop(); };

    const Job job = makeJob(Algorithm::RX_0, 76, "job-5");
    uint8_t hash[32]{};
    JobResults::submit(job, 1, hash);
    JobResults::submit(job, 2, hash);
    uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    EXPECT_EQ(recorder.results.size(), 1u);
}
