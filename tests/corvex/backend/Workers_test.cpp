// The worker launcher: threads placed on their processor from their first
// instruction, self-test failures and threads that cannot be created counted
// for the backend, sampling into the history, and the job sequence around
// start and stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cmath>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "../network/LogCapture.h"
#include "../network/PoolClientRecorder.h"
#include "corvex/backend/BenchmarkSession.h"
#include "corvex/backend/IBackend.h"
#include "corvex/backend/IBenchmarkListener.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/backend/ThreadLauncher.h"
#include "corvex/backend/WorkerBase.h"
#include "corvex/backend/Workers.h"
#include "corvex/runtime/LogTag.h"

using namespace corvex;

namespace {

// Workers<FakeLaunch> takes its launch settings from this type. tag() is the prefix the log lines
// below are matched against ("cpu"), and the fields after it shape each fake worker's run.
struct FakeLaunch
{
    static constexpr uint32_t kBackend = NonceAllocator::CPU;
    static const char *tag() { return LogTag::cpu(); }

    // The processor each thread is placed on; the first test fills in real processor numbers.
    int64_t affinity = -1;
    bool pass        = true;
    uint64_t hashes  = 1;     // per loop pass; 0 counts nothing
    bool finish      = false; // one pass, then report the benchmark thread done
};


class FakeWorker : public WorkerBase
{
public:
    // Keeps its own copy of the config, so the worker still has its settings after the launch
    // vector is gone.
    FakeWorker(size_t id, const FakeLaunch &config) : WorkerBase(id, config.affinity, -1), m_config(config) {}

    bool selfTest() override                            { return m_config.pass; }
    const MemoryBlock *memory() const override          { return nullptr; }
    uint32_t intensity() const override                 { return 1; }
    size_t threads() const override                     { return 1; }
    void jobEarlyNotification(const Job &) override     {}

    // Reports the same count as both the hash count and the raw count and leaves the middle output
    // untouched. The sampling test reads these values through the history.
    void hashrateData(uint64_t &hashCount, uint64_t &, uint64_t &rawHashes) const override
    {
        hashCount = rawHashes = hashCount_();
    }

    // Runs on the worker's own thread. In finish mode it adds one batch and reports the benchmark
    // thread done, which the benchmark test needs before the session can end. Otherwise it counts
    // once per millisecond and leaves only when the CPU job sequence reads 0, so stop has to bring
    // the sequence there before it can join.
    void start() override
    {
        if (m_config.finish) {
            addHashes(m_config.hashes);
            BenchmarkSession::onThreadDone();
            return;
        }
        while (NonceAllocator::sequence(NonceAllocator::CPU) != 0) {
            addHashes(m_config.hashes);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    uint64_t hashCount_() const { return hashCount(); }

    FakeLaunch m_config;
};


// Counts every worker the launcher hands over: ready ones in started and failed ones in errors. It
// runs a ready worker's start on the calling thread, so that call blocks for as long as the worker
// loops.
class FakeBackend : public IBackend
{
public:
    bool isEnabled() const override                             { return true; }
    bool isEnabled(const Algorithm &) const override            { return true; }
    bool tick(uint64_t) override                                { return true; }
    const HashrateHistory *hashrate() const override            { return nullptr; }
    const String &profileName() const override                  { return m_name; }
    const String &type() const override                         { return m_name; }
    void execCommand(char) override                             {}
    void prepare(const Job &) override                          {}
    void printHashrate(bool) override                           {}
    void printHealth() override                                 {}
    void setJob(const Job &) override                           {}
    void stop() override                                        {}
    rapidjson::Value toJSON(rapidjson::Document &) const override { return {}; }
    void handleRequest(ApiCall &) override                      {}
    Benchmark *benchmark() const override                       { return nullptr; }
    void printBenchProgress() const override                    {}

    // Every launch entry reaches this once, ready or not (five entries give five reports below).
    // Calls can come from several threads, so the counters are only touched under the lock.
    void start(IWorker *worker, bool ready) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            (ready ? started : errors) += 1;
        }
        if (ready) {
            worker->start();
        }
    }

    // The sum the tests poll for: once it equals the launch size, every entry has been handled.
    int reported() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return started + errors;
    }

    mutable std::mutex mutex;
    int started = 0;
    int errors  = 0;

private:
    String m_name = "fake";
};


// Polls every 10 ms, up to 500 times (about five seconds), then checks once more so the result
// reflects the final state rather than the loop's last test.
bool waitFor(const std::function<bool()> &condition)
{
    for (int i = 0; i < 500 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Counts calls to the replaced start function across the whole process; each test resets it to 0
// before launching.
std::atomic<int> startCalls{ 0 };

// The third call (count 2) reports failure without creating a thread, and every other call goes to
// startPlaced. With threads created in index order, thread #2 is the one that cannot start, as the
// log lines confirm.
bool failThirdStart(pthread_t *thread, int64_t affinity, ThreadLauncher::Body body, void *arg)
{
    return startCalls++ == 2 ? false : ThreadLauncher::startPlaced(thread, affinity, body, arg);
}

// The processors this process may run on.
std::vector<int> allowedCpus()
{
    // Reads the calling process's mask (pid 0) and lists every set index below CPU_SETSIZE.
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) {
            cpus.push_back(i);
        }
    }
    return cpus;
}

} // namespace


TEST(Workers, ThreadsRunOnTheirProcessorFromTheFirstInstruction)
{
    std::mutex mutex;
    std::vector<std::pair<int64_t, int>> seen;
    FakeBackend backend;
    // The factory runs on the new thread before any worker exists. Recording the requested
    // affinity beside sched_getcpu therefore shows whether placement happened at creation rather
    // than after.
    Workers<FakeLaunch> workers([&](size_t index, const FakeLaunch &config) -> IWorker * {
        const int cpu = sched_getcpu();
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(config.affinity, cpu);
        }
        return new FakeWorker(index, config);
    });
    workers.setBackend(&backend);

    // The last allowed processors (the first is the likeliest to run this test).
    std::vector<int> cpus = allowedCpus();
    if (cpus.size() > 4) {
        // Keeps only the last four, so allowed processors 0 to 7 leave 4, 5, 6 and 7.
        cpus.erase(cpus.begin(), cpus.end() - 4);
    }
    std::vector<FakeLaunch> launch;
    for (int cpu : cpus) {
        FakeLaunch entry;
        entry.affinity = cpu;
        launch.push_back(entry);
    }

    workers.start(launch);
    // Waiting until every worker has reported guarantees each factory call has stored its pair
    // before stop and the size check.
    ASSERT_TRUE(waitFor([&] { return backend.reported() == static_cast<int>(launch.size()); }));
    workers.stop();

    ASSERT_EQ(seen.size(), launch.size());
    for (const auto &s : seen) {
        EXPECT_EQ(s.first, s.second);
    }
}


TEST(Workers, FailedSelfTestsAndFailedStartsAreCounted)
{
    test::LogCapture log;
    FakeBackend backend;
    // Index 3 gets no worker, and the log reports that as a self-test failure of thread #3.
    Workers<FakeLaunch> workers([](size_t index, const FakeLaunch &config) -> IWorker * {
        return index == 3 ? nullptr : new FakeWorker(index, config);
    });
    workers.setBackend(&backend);

    // Thread #2 cannot be created, #1 fails its self-test, #3 gets no worker.
    startCalls = 0;
    // The hook is installed only around start, so that later tests create their threads normally.
    ThreadLauncher::setStartFunction(failThirdStart);
    // Of five entries, #0 and #4 start; #1 fails its self-test, #2 is never created and #3 has no
    // worker. That makes 2 started and 3 errors.
    std::vector<FakeLaunch> launch(5);
    launch[1].pass = false;
    workers.start(launch);
    ThreadLauncher::setStartFunction(nullptr);

    ASSERT_TRUE(waitFor([&] { return backend.reported() == 5; }));
    EXPECT_EQ(backend.started, 2);
    EXPECT_EQ(backend.errors, 3);
    workers.stop();    // joins the four threads that ran, and only those

    std::vector<std::string> lines = log.plain();
    // Threads log in any order, so the lines are sorted before each one is matched by index.
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("cpu      thread #1 self-test failed"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("cpu      thread #2 failed to start"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("cpu      thread #3 self-test failed"), std::string::npos) << lines[2];
}


TEST(Workers, ABenchmarkEndsWhenEveryThreadFinishedOrFailed)
{
    // Records how many threads the start reported and how many times the end was reported.
    struct Listener : IBenchmarkListener
    {
        void onBenchmarkDone(uint64_t, uint64_t, uint64_t) override { ++done; }
        void onBenchmarkStart(uint64_t, uint32_t count, IBackend *) override { threads = count; }
        void onBenchmarkFailed(const char *) override {}
        int done         = 0;
        uint32_t threads = 0;
    } listener;

    test::LogCapture log;
    FakeBackend backend;
    Workers<FakeLaunch> workers([](size_t index, const FakeLaunch &config) -> IWorker * {
        return new FakeWorker(index, config);
    });
    workers.setBackend(&backend);
    // The session must exist before start, which reports the four-thread start to the listener
    // (checked right after).
    BenchmarkSession::create(&listener, 1000);

    // #0 and #3 finish, #1 fails its self-test, #2 cannot be created.
    startCalls = 0;
    ThreadLauncher::setStartFunction(failThirdStart);
    std::vector<FakeLaunch> launch(4);
    // Only #0 and #3 report their threads done, with 600 and 400 hashes. The run can only end if
    // the failed #1 and the uncreated #2 also count toward the four.
    launch[0].finish = launch[3].finish = true;
    launch[0].hashes = 600;
    launch[3].hashes = 400;
    launch[1].pass   = false;
    workers.start(launch, std::make_shared<Benchmark>(launch.size(), &backend));
    ThreadLauncher::setStartFunction(nullptr);
    EXPECT_EQ(listener.threads, 4u);

    ASSERT_TRUE(test::runLoopUntil([&] { return listener.done > 0; }, 5000));
    EXPECT_TRUE(BenchmarkSession::isFinished());
    // Once the session has finished, tick returns false.
    EXPECT_FALSE(workers.tick(1, 1000));
    workers.stop();
}


TEST(Workers, SamplingAndTheJobSequence)
{
    FakeBackend backend;
    Workers<FakeLaunch> workers([](size_t index, const FakeLaunch &config) -> IWorker * {
        return new FakeWorker(index, config);
    });
    workers.setBackend(&backend);

    // An empty launch: one row, the total sampled as 0 on every tick.
    const uint64_t before = NonceAllocator::sequence(NonceAllocator::CPU);
    // The sequence is recorded before start because earlier tests may have left it anywhere; start
    // advances it by exactly one.
    workers.start({});
    EXPECT_EQ(NonceAllocator::sequence(NonceAllocator::CPU), before + 1);
    ASSERT_NE(workers.hashrate(), nullptr);
    // Even with no workers the history has one row, the total.
    EXPECT_EQ(workers.hashrate()->rows(), 1u);
    for (uint64_t t = 1000; t <= 2500; t += 500) {
        // Ticks at 1000, 1500, 2000 and 2500 ms, with t / 500 (2 to 5) as the first argument. calc
        // then averages row 0 over 1000 to 2500.
        workers.tick(t / 500, t);
    }
    EXPECT_EQ(workers.hashrate()->calc(0, 1000, 2500), 0.0);
    workers.stop();
    // stop drops the history. The sequence then reads 1 rather than before + 1, which is why the
    // second start below is checked against a fixed 2.
    EXPECT_EQ(workers.hashrate(), nullptr);
    EXPECT_EQ(NonceAllocator::sequence(NonceAllocator::CPU), 1u);

    // One worker that counts nothing keeps the total row without samples.
    std::vector<FakeLaunch> launch(2);
    launch[1].hashes = 0;
    workers.start(launch);
    EXPECT_EQ(NonceAllocator::sequence(NonceAllocator::CPU), 2u);
    // Both threads must be running before the ticks, or the first samples would come before any
    // counting.
    ASSERT_TRUE(waitFor([&] { return backend.reported() == 2; }));
    for (uint64_t t = 1000; t <= 2500; t += 500) {
        workers.tick(t / 500, t);
    }
    // The total row gives NaN, while the first worker's row, fed one hash per millisecond, gives a
    // number.
    EXPECT_TRUE(std::isnan(workers.hashrate()->calc(0, 1000, 2500)));
    EXPECT_FALSE(std::isnan(workers.hashrate()->calc(1, 1000, 2500)));
    workers.stop();
}


TEST(Workers, BackendTag)
{
    // An unknown id such as 7 falls back to the CPU tag, like 0; 1 and 2 map to the OpenCL and
    // NVIDIA tags.
    EXPECT_STREQ(backendTag(7), LogTag::cpu());
    EXPECT_STREQ(backendTag(0), LogTag::cpu());
    EXPECT_STREQ(backendTag(1), LogTag::opencl());
    EXPECT_STREQ(backendTag(2), LogTag::nvidia());
}
