// The benchmark run state: reference sums, the run from start to the
// completion on the event loop, a run ended early, and the progress line.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../network/LogCapture.h"
#include "../network/PoolClientRecorder.h"
#include "corvex/backend/Benchmark.h"
#include "corvex/backend/BenchmarkSession.h"
#include "corvex/backend/IBenchmarkListener.h"
#include "corvex/runtime/Algorithm.h"

using namespace corvex;

namespace {

struct Listener : IBenchmarkListener
{
    // Counts completions, so a second delivery of the same run shows up as done == 2.
    void onBenchmarkDone(uint64_t sum, uint64_t diff_, uint64_t time) override
    {
        ++done;
        hashSum  = sum;
        diff     = diff_;
        doneTime = time;
    }

    void onBenchmarkStart(uint64_t time, uint32_t count, IBackend *) override
    {
        startTime = time;
        threads   = count;
    }

    void onBenchmarkFailed(const char *reason) override { failures.emplace_back(reason); }

    std::vector<std::string> failures;
    int done          = 0;
    uint64_t hashSum  = 0;
    // Starts at 1 so a test can see the completion write 0.
    uint64_t diff     = 1;
    uint64_t doneTime = 0;
    uint64_t startTime = 0;
    uint32_t threads  = 0;
};


std::vector<uint8_t> hashWithTail(uint64_t tail)
{
    // 32 bytes of 0xAA with the tail word in bytes 24 to 31, in native byte order. The test below
    // expects only this tail to reach the sum.
    std::vector<uint8_t> hash(32, 0xAA);
    memcpy(hash.data() + 24, &tail, sizeof(tail));
    return hash;
}

} // namespace


// The published reference sums of the benchmark service, as its table lists
// them; every thread count but one reads the several-thread sum (the chained
// one-thread sum differs for the same run); sizes and algorithms without a
// published sum give 0.
TEST(BenchmarkSession, ReferenceSums)
{
    struct Case
    {
        Algorithm::Id algorithm;
        uint32_t size;
        uint32_t threads;
        uint64_t sum;
    };

    const Case cases[] = {
        { Algorithm::RX_0, 1000000, 1, 0x3DF47B0A427C93D9ull },
        { Algorithm::RX_WOW, 1000000, 1, 0x31301CC550306A59ull },
        { Algorithm::RX_0, 1000000, 2, 0x898B6E0431C28A6Bull },
        { Algorithm::RX_WOW, 1000000, 16, 0x0F3E5400B39EA96Aull },
        { Algorithm::RX_0, 250000, 1, 0x90A15B799486F3EBull },
        { Algorithm::RX_0, 250000, 8, 0x7D6054757BB08A63ull },
        { Algorithm::RX_0, 10000000, 3, 0xB5231262E2792B26ull },
        { Algorithm::RX_0, 1000000, 0, 0x898B6E0431C28A6Bull },
        { Algorithm::RX_0, 1000000, 1024, 0x898B6E0431C28A6Bull },
        { Algorithm::RX_0, 10000000, 1, 0 },
        { Algorithm::RX_0, 500000, 2, 0 },
        { Algorithm::GHOSTRIDER_RTM, 1000000, 1, 0 },
        { Algorithm::RX_ARQMA, 1000000, 4, 0 },
        { Algorithm::RX_0, 123456, 4, 0 },
    };

    // On failure the message names the algorithm, size and thread count of the case.
    for (const Case &c : cases) {
        EXPECT_EQ(BenchmarkSession::referenceHash(Algorithm(c.algorithm), c.size, c.threads), c.sum)
            << Algorithm(c.algorithm).name() << " " << c.size << " " << c.threads;
    }
}


TEST(BenchmarkSession, TheLastThreadCompletesTheRunOnTheLoop)
{
    Listener listener;
    // The session is static state, so each test creates its own run and leaves it finished or
    // destroyed.
    BenchmarkSession::create(&listener, 1000);
    EXPECT_FALSE(BenchmarkSession::isFinished());
    EXPECT_EQ(BenchmarkSession::size(), 1000u);

    // The sum need not start at 0. XOR-ing the sums before and after isolates the two tails that
    // were added.
    const uint64_t before = BenchmarkSession::hashSum();
    BenchmarkSession::addHash(hashWithTail(0x1122334455667788ull).data());
    BenchmarkSession::addHash(hashWithTail(0x0000FFFF0000FFFFull).data());
    EXPECT_EQ(BenchmarkSession::hashSum() ^ before, 0x1122334455667788ull ^ 0x0000FFFF0000FFFFull);

    // Done before the start counts for nothing.
    BenchmarkSession::onThreadDone();

    // start returns the start time that the listener also received, along with the thread count of
    // 3.
    const uint64_t start = BenchmarkSession::start(3, nullptr);
    EXPECT_EQ(listener.startTime, start);
    EXPECT_EQ(listener.threads, 3u);

    std::vector<std::thread> threads;
    // Two of the three threads finish from other threads. Fifty milliseconds of loop later there
    // is still no completion, since one thread is outstanding.
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([] { BenchmarkSession::onThreadDone(); });
    }
    for (auto &t : threads) {
        t.join();
    }
    test::runLoopFor(50);
    EXPECT_EQ(listener.done, 0);

    // A 20 ms wait before the last thread means the completion time must be at least start + 20.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread last([] { BenchmarkSession::onThreadDone(); });
    last.join();

    // The completion arrives only while the loop runs, not on the finishing thread. The wait gives
    // up after 2000 ms.
    ASSERT_TRUE(test::runLoopUntil([&] { return listener.done > 0; }, 2000));
    EXPECT_EQ(listener.done, 1);
    EXPECT_EQ(listener.hashSum, BenchmarkSession::hashSum());
    EXPECT_EQ(listener.diff, 0u);
    EXPECT_GE(listener.doneTime, start + 20);
    EXPECT_TRUE(BenchmarkSession::isFinished());
    EXPECT_EQ(BenchmarkSession::size(), 0u);
}


TEST(BenchmarkSession, AnEndedRunIgnoresLateThreads)
{
    Listener listener;
    BenchmarkSession::create(&listener, 500000);
    BenchmarkSession::start(1, nullptr);
    // Destroying after start ends the run. A later start returns 0, and a late onThreadDone
    // delivers nothing.
    BenchmarkSession::destroy();

    EXPECT_TRUE(BenchmarkSession::isFinished());
    EXPECT_EQ(BenchmarkSession::size(), 0u);
    EXPECT_EQ(BenchmarkSession::start(1, nullptr), 0u);

    BenchmarkSession::onThreadDone();
    test::runLoopFor(50);
    EXPECT_EQ(listener.done, 0);
}


// A backend that cannot run the job ends the run on the loop with its
// reason, before its threads started or while they run, from any thread;
// the completion that its failed threads would bring is not delivered.
TEST(BenchmarkSession, ABackendThatCannotRunTheJobFailsTheRun)
{
    for (const bool started : { false, true }) {
        SCOPED_TRACE(started ? "after the start" : "before the start");
        Listener listener;
        BenchmarkSession::create(&listener, 1000);
        if (started) {
            BenchmarkSession::start(1, nullptr);
        }

        // From another thread: two failures and a done. Only the first reason may reach the
        // listener, and no completion may.
        std::thread backend([] {
            BenchmarkSession::fail("cpu disabled (failed to start threads)");
            BenchmarkSession::fail("a second reason");
            BenchmarkSession::onThreadDone();
        });
        backend.join();
        // The run ends on the loop, so right after the thread returns it is not yet finished.
        EXPECT_FALSE(BenchmarkSession::isFinished());   // ended on the loop

        ASSERT_TRUE(test::runLoopUntil([&] { return BenchmarkSession::isFinished(); }, 2000));
        // Twenty more milliseconds of loop would surface a second failure or a late completion if
        // either had been posted.
        test::runLoopFor(20);
        EXPECT_EQ(listener.failures, std::vector<std::string>{ "cpu disabled (failed to start threads)" });
        EXPECT_EQ(listener.done, 0);
    }

    // With no run, a failure ends nothing. The loop still runs so that anything posted executes
    // inside this test.
    BenchmarkSession::fail("no run");   // nothing to end
    test::runLoopFor(20);
}


TEST(Benchmark, ProgressLineAfterTheStartAndTheFirstHashes)
{
    test::LogCapture log;
    Listener listener;
    BenchmarkSession::create(&listener, 1000000);

    Benchmark benchmark(2, nullptr);
    // Before start, printProgress prints nothing.
    benchmark.printProgress(1000);
    EXPECT_TRUE(log.plain().empty());

    benchmark.start();
    EXPECT_FALSE(benchmark.tick(0));
    benchmark.printProgress(benchmark.startTime() + 1000);
    EXPECT_TRUE(log.plain().empty());

    // 425000 of 1000000 prints as 42.50%, and the 12345 ms since the start prints as 12.345s.
    EXPECT_FALSE(benchmark.tick(425000));
    benchmark.printProgress(benchmark.startTime() + 12345);
    ASSERT_EQ(log.plain().size(), 1u);
    EXPECT_NE(log.plain()[0].find(" bench    42.50% 425000/1000000 (12.345s)"), std::string::npos) << log.plain()[0];

    BenchmarkSession::destroy();
    // Once the session is destroyed, tick returns true even with hashes below the size.
    EXPECT_TRUE(benchmark.tick(425001));
}
