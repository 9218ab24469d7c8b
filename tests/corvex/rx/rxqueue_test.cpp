#include "corvex/network/Job.h"
#include "corvex/network/LogCapture.h"
#include "corvex/rx/IRxListener.h"
#include "corvex/rx/RxCache.h"
#include "corvex/rx/RxDataset.h"
#include "corvex/rx/RxQueue.h"
#include "corvex/test_hex.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using corvex::Algorithm;
using corvex::IRxStorage;
using corvex::RxConfig;
using corvex::RxDataset;
using corvex::HugePagesInfo;
using corvex::RxQueue;
using corvex::RxSeed;

namespace {

// What the storage of a queue went through; outlives the storage, which the queue deletes.
struct Builds
{
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<RxSeed> started;
    std::vector<std::vector<uint32_t>> factoryCalls;
    size_t released = 0;   // builds allowed to finish
    size_t finished = 0;
    size_t stopped  = 0;   // builds that ended on the queue's stop flag
    bool allocated  = true;
    std::atomic<const std::atomic<bool> *> stopFlag{ nullptr };   // the queue's, once a build started
    std::atomic<int> holders{ 0 };                                // readers the test still holds
    std::vector<int> holdersAtStart;                              // their number as each build started

    void release(size_t count)
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = count;
        cv.notify_all();
    }
    // Makes a waiting build look at the stop flag.
    void poke()
    {
        std::lock_guard<std::mutex> lock(mutex);
        cv.notify_all();
    }
    // Waits until `count` builds have started.
    void waitStarted(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started.size() >= count; }));
    }
};

// A storage whose builds wait until the test releases them.
class GatedStorage : public IRxStorage
{
public:
    explicit GatedStorage(Builds *builds) : m_builds(builds), m_dataset(static_cast<corvex::RxCache *>(nullptr)) {}

    bool isAllocated() const override { return m_builds->allocated; }
    HugePagesInfo hugePages() const override { return HugePagesInfo{ 1, 2, 3 }; }
    RxDataset *dataset(const corvex::Job &job, uint32_t) const override
    {
        return m_seed.isEqual(job.algorithm(), job.seed()) ? const_cast<RxDataset *>(&m_dataset) : nullptr;
    }
    void init(const RxSeed &seed, uint32_t, bool, bool, RxConfig::Mode, int, const std::atomic<bool> &stop) override
    {
        std::unique_lock<std::mutex> lock(m_builds->mutex);
        m_builds->started.push_back(seed);
        m_builds->holdersAtStart.push_back(m_builds->holders);
        m_builds->stopFlag = &stop;
        const size_t number = m_builds->started.size();
        m_builds->cv.notify_all();
        m_builds->cv.wait(lock, [&] { return m_builds->released >= number || stop; });
        if (m_builds->released < number) {
            m_seed = RxSeed();
            ++m_builds->stopped;
            m_builds->cv.notify_all();
            return;
        }
        m_seed = seed;
        ++m_builds->finished;
    }

private:
    Builds *m_builds;
    RxSeed m_seed;
    RxDataset m_dataset;
};

class Listener : public corvex::IRxListener
{
public:
    void onDatasetReady() override { threads.push_back(std::this_thread::get_id()); }
    std::vector<std::thread::id> threads;
};

RxSeed seed(uint8_t byte, Algorithm::Id algorithm = Algorithm::RX_0)
{
    return RxSeed(Algorithm(algorithm), std::vector<uint8_t>(32, byte));
}

corvex::Job job(const RxSeed &s)
{
    corvex::Job job(false, s.algorithm(), corvex::String());
    EXPECT_TRUE(job.setSeedHash(corvex::test::toHex(s.data()).c_str()));
    return job;
}

// A queue over a gated storage, run by this thread as the event loop's thread.
class RxQueueTest : public ::testing::Test
{
protected:
    void SetUp() override { start(); }

    void TearDown() override
    {
        stop();
        EXPECT_EQ(uv_loop_close(uv_default_loop()), 0) << "a handle was leaked";
    }

    void start()
    {
        builds.reset(new Builds());
        listener.threads.clear();
        Builds *b = builds.get();
        queue.reset(new RxQueue(&listener, [b](const std::vector<uint32_t> &nodeset) {
            b->factoryCalls.push_back(nodeset);
            return new GatedStorage(b);
        }));
    }

    void stop()
    {
        builds->release(1000);
        queue.reset();
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);   // closes the wake-up
    }

    void request(const RxSeed &s, std::vector<uint32_t> nodeset = {})
    {
        queue->enqueue(s, nodeset, 4, true, false, RxConfig::MODE_FAST, -1);
    }

    // Runs the loop until the listener heard `count` times (or ten seconds passed).
    void runUntilReady(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (listener.threads.size() < count && std::chrono::steady_clock::now() < deadline) {
            uv_run(uv_default_loop(), UV_RUN_NOWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        settle();
    }

    // Waits until the queue has nothing left to build (its gated storage
    // answers huge pages only then), so that every wake-up it sends has been
    // sent, and lets the loop deliver them: a late one shows here.
    void settle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (queue->hugePages().total == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(queue->hugePages().total, 0u) << "the queue did not go idle";
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    }

    std::unique_ptr<Builds> builds;
    Listener listener;
    std::unique_ptr<RxQueue> queue;
};

} // namespace

TEST_F(RxQueueTest, NewestRequestWins)
{
    // While the build of the first seed runs, more requests arrive; then every build may end.
    const struct
    {
        const char *name;
        std::vector<uint8_t> requests;   // the first is being built when the others arrive
        std::vector<uint8_t> built;
    } cases[] = {
        { "A, B, A behind another build", { 9, 1, 2, 1 }, { 9, 1 } },
        { "B, A while A builds", { 1, 2, 1 }, { 1, 1 } },
        { "the pending seed asked again", { 9, 1, 1 }, { 9, 1 } },
        { "three seeds behind a build", { 9, 1, 2, 3 }, { 9, 3 } },
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stop();
        start();

        corvex::test::LogCapture log;
        request(seed(c.requests[0]), { 3 });
        builds->waitStarted(1);
        for (size_t i = 1; i < c.requests.size(); ++i) {
            request(seed(c.requests[i]), {});
        }
        builds->release(1000);
        runUntilReady(1);

        // One wake-up, on this (the loop's) thread, after the build of the last request.
        ASSERT_EQ(listener.threads.size(), 1u);
        EXPECT_EQ(listener.threads[0], std::this_thread::get_id());
        ASSERT_EQ(builds->started.size(), c.built.size());
        for (size_t i = 0; i < c.built.size(); ++i) {
            EXPECT_EQ(builds->started[i], seed(c.built[i])) << i;
        }
        const RxSeed last = seed(c.requests.back());
        EXPECT_TRUE(queue->isReady(last));
        EXPECT_TRUE(queue->isReady(job(last)));
        EXPECT_NE(queue->dataset(job(last), 0), nullptr);
        for (uint8_t other : c.requests) {
            if (seed(other) != last) {
                EXPECT_FALSE(queue->isReady(seed(other)));
                EXPECT_EQ(queue->dataset(job(seed(other)), 0), nullptr);
            }
        }

        // The first request decided the storage; each build is logged, overtaken requests never.
        EXPECT_EQ(builds->factoryCalls, (std::vector<std::vector<uint32_t>>{ { 3 } }));
        size_t initLines = 0;
        for (const std::string &line : log.plain()) {
            initLines += line.find("init dataset") != std::string::npos;
        }
        EXPECT_EQ(initLines, c.built.size());
    }
}

TEST_F(RxQueueTest, NothingIsReadyWhileABuildIsPending)
{
    EXPECT_FALSE(queue->isReady(seed(1)));
    EXPECT_EQ(queue->hugePages().total, 0u);

    request(seed(1));
    builds->release(1);
    runUntilReady(1);
    ASSERT_TRUE(queue->isReady(seed(1)));
    EXPECT_EQ(queue->hugePages().size, 3u);
    // Another variant under the same bytes is another seed.
    EXPECT_FALSE(queue->isReady(seed(1, Algorithm::RX_WOW)));
    EXPECT_EQ(queue->dataset(job(seed(1, Algorithm::RX_WOW)), 0), nullptr);

    // While the next seed builds, the previous dataset is being overwritten: nothing is handed out.
    request(seed(2));
    builds->waitStarted(2);
    EXPECT_FALSE(queue->isReady(seed(1)));
    EXPECT_EQ(queue->dataset(job(seed(1)), 0), nullptr);
    EXPECT_EQ(queue->hugePages().total, 0u);

    builds->release(2);
    runUntilReady(2);
    EXPECT_TRUE(queue->isReady(seed(2)));
    EXPECT_FALSE(queue->isReady(seed(1)));
}

TEST_F(RxQueueTest, FailedBuildWakesTheListenerAndIsAskedAgain)
{
    builds->allocated = false;
    request(seed(1));
    builds->release(1);
    runUntilReady(1);
    EXPECT_EQ(listener.threads.size(), 1u);
    EXPECT_FALSE(queue->isReady(seed(1)));
    EXPECT_EQ(queue->dataset(job(seed(1)), 0), nullptr);

    builds->allocated = true;
    request(seed(1));
    builds->release(2);
    runUntilReady(2);
    EXPECT_EQ(builds->started.size(), 2u);
    EXPECT_TRUE(queue->isReady(seed(1)));
}

// A new seed's build rewrites the storage only once no reader holds it; no
// reader gets in while the build is pending.
TEST_F(RxQueueTest, ABuildWaitsForEveryReader)
{
    request(seed(1));
    builds->release(1);
    runUntilReady(1);
    ASSERT_NE(queue->acquire(job(seed(1)), 0), nullptr);
    ASSERT_NE(queue->acquire(job(seed(1)), 0), nullptr);
    builds->holders = 2;

    // Each build notes how many readers were still held when it started.
    request(seed(2));
    EXPECT_EQ(queue->acquire(job(seed(1)), 0), nullptr);
    builds->holders = 1;
    queue->release();
    builds->holders = 0;
    queue->release();
    builds->waitStarted(2);
    EXPECT_EQ(builds->holdersAtStart, (std::vector<int>{ 0, 0 }));
    builds->release(2);
    runUntilReady(2);
    EXPECT_NE(queue->acquire(job(seed(2)), 0), nullptr);
    queue->release();
}

// A job of another family wants no dataset: the request goes and the build
// under way stops. Nothing is ready then, nobody is woken, and the same seed
// asked again is built again. A ready dataset stays.
TEST_F(RxQueueTest, CancelStopsTheBuildAndDropsTheRequest)
{
    request(seed(1));
    builds->waitStarted(1);
    queue->cancel();
    builds->poke();
    {
        std::unique_lock<std::mutex> lock(builds->mutex);
        ASSERT_TRUE(builds->cv.wait_for(lock, std::chrono::seconds(10), [&] { return builds->stopped == 1; }));
    }
    settle();
    EXPECT_TRUE(listener.threads.empty());
    EXPECT_FALSE(queue->isReady(seed(1)));
    EXPECT_EQ(queue->dataset(job(seed(1)), 0), nullptr);

    request(seed(1));
    builds->release(2);
    runUntilReady(1);
    ASSERT_EQ(builds->started.size(), 2u);
    EXPECT_EQ(builds->started[1], seed(1));
    EXPECT_TRUE(queue->isReady(seed(1)));

    queue->cancel();
    EXPECT_TRUE(queue->isReady(seed(1)));

    // A request dropped while it waits for a reader is never built: the next
    // build is the next request's.
    ASSERT_NE(queue->acquire(job(seed(1)), 0), nullptr);
    request(seed(2));
    queue->cancel();
    EXPECT_EQ(queue->hugePages().size, 3u);   // idle at once: nothing is being built
    queue->release();
    request(seed(3));
    builds->release(3);
    runUntilReady(2);
    ASSERT_EQ(builds->started.size(), 3u);
    EXPECT_EQ(builds->started[2], seed(3));
    EXPECT_TRUE(queue->isReady(seed(3)));
}

TEST_F(RxQueueTest, DestructionWaitsForTheBuildUnderWay)
{
    request(seed(1));
    builds->waitStarted(1);
    // Let go once the destructor asked the build to stop: it must wait for it.
    std::thread releaser([this] {
        while (!builds->stopFlag.load()->load()) {
            std::this_thread::yield();
        }
        builds->release(1);
    });
    queue.reset();
    releaser.join();
    EXPECT_EQ(builds->finished + builds->stopped, 1u);
    // The storage is gone with the queue; its build woke nobody.
    uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    EXPECT_TRUE(listener.threads.empty());
}

// A CPU check of GPU results may still hash over the dataset when the queue
// ends: the storage stays until that reader lets it go.
TEST_F(RxQueueTest, DestructionWaitsForEveryReader)
{
    request(seed(1));
    builds->release(1);
    runUntilReady(1);
    ASSERT_NE(queue->acquire(job(seed(1)), 0), nullptr);
    std::atomic<bool> released{false};
    RxQueue *reading = queue.get();
    // Let go once the queue is ending (nothing is ready any more): the
    // destructor must wait for it.
    std::thread reader([&] {
        while (reading->isReady(seed(1))) {
            std::this_thread::yield();
        }
        released = true;
        reading->release();
    });
    queue.reset();
    EXPECT_TRUE(released);
    reader.join();
}

TEST(RxQueueLog, InitLineNamesAlgorithmThreadsAndSeed)
{
    Builds builds;
    builds.release(1000);
    {
        corvex::test::LogCapture log;
        {
            RxQueue queue(nullptr, [&](const std::vector<uint32_t> &) { return new GatedStorage(&builds); });
            std::vector<uint8_t> data(32, 0);
            for (size_t i = 0; i < data.size(); ++i) {
                data[i] = static_cast<uint8_t>(i * 17);
            }
            queue.enqueue(RxSeed(Algorithm(Algorithm::RX_WOW), data), { 0, 1 }, 6, false, false, RxConfig::MODE_AUTO,
                          -1);
            builds.waitStarted(1);
            queue.enqueue(RxSeed(Algorithm(Algorithm::RX_0), data), { 0 }, 1, false, false, RxConfig::MODE_AUTO, -1);
            builds.waitStarted(2);
        }
        const std::vector<std::string> lines = log.plain();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], " randomx  init datasets algo rx/wow (6 threads) seed 0011223344556677...");
        EXPECT_EQ(lines[1], " randomx  init dataset algo rx/0 (1 threads) seed 0011223344556677...");
    }
    uv_run(uv_default_loop(), UV_RUN_NOWAIT);
}
