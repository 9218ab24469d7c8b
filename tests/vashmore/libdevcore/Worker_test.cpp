/*
 * Exercises the Worker lifecycle: start, stop, restart, bounded stop and handling of exceptions
 * thrown by workLoop. SpinWorker loops until shouldStop and records its run count and thread;
 * ThrowingWorker throws at once; waitFor polls a predicate every millisecond until a deadline,
 * since state changes happen on the worker thread.
 */
#include "vashmore/libdevcore/Log.h"
#include "vashmore/libdevcore/Worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

using namespace dev;
using namespace std::chrono_literals;

namespace
{
class SpinWorker : public Worker
{
public:
    SpinWorker() : Worker("spin") {}
    ~SpinWorker() override = default;
    // runs counts workLoop entries, so a restart shows as 2 while a redundant start leaves it at
    // 1.
    std::atomic<int> runs{0};
    std::atomic<std::thread::id> threadId;

protected:
    void workLoop() override
    {
        threadId = std::this_thread::get_id();
        ++runs;
        while (!shouldStop())
            std::this_thread::sleep_for(1ms);
    }
};

class ThrowingWorker : public Worker
{
public:
    ThrowingWorker() : Worker("thrower") {}
    ~ThrowingWorker() override = default;

protected:
    void workLoop() override { throw std::runtime_error("device lost"); }
};

// Returns false once the limit passes with pred still false; pred is checked before the deadline,
// so a true result at the deadline still counts.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 2000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Worker, StartStopRestartOnTheSameThread)
{
    SpinWorker w;
    // Stopping before any start leaves the state at Starting.
    w.triggerStopWorking();  // never started: nothing happens
    w.stopWorking();
    EXPECT_EQ(w.state(), WorkerState::Starting);

    w.startWorking();
    EXPECT_EQ(w.state(), WorkerState::Started);
    ASSERT_TRUE(waitFor([&] { return w.runs == 1; }));
    auto firstThread = w.threadId.load();
    w.startWorking();  // already running: no change
    EXPECT_EQ(w.runs, 1);

    w.stopWorking();
    EXPECT_EQ(w.state(), WorkerState::Stopped);
    w.startWorking();
    EXPECT_EQ(w.state(), WorkerState::Started);
    ASSERT_TRUE(waitFor([&] { return w.runs == 2; }));
    // The restarted loop runs on the same thread id, so a restart reuses the worker's thread
    // instead of creating a new one.
    EXPECT_EQ(w.threadId.load(), firstThread);

    w.triggerStopWorking();
    // triggerStopWorking returns without waiting, so the Stopped state is polled for.
    EXPECT_TRUE(waitFor([&] { return w.state() == WorkerState::Stopped; }));
}

TEST(Worker, DestroyingAnIdleWorkerEndsQuickly)
{
    auto w = std::make_unique<SpinWorker>();
    w->startWorking();
    w->stopWorking();
    auto t0 = std::chrono::steady_clock::now();
    w.reset();
    // After a stop the idle thread must exit promptly when the worker is destroyed.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(Worker, ExceptionIsLoggedAndLeavesTheWorkerStopped)
{
    g_logNoColor = true;
    testing::internal::CaptureStderr();
    {
        ThrowingWorker w;
        w.startWorking();
        EXPECT_TRUE(waitFor([&] { return w.state() == WorkerState::Stopped; }));
    }
    std::string err = testing::internal::GetCapturedStderr();
    g_logNoColor = false;
    // The error mark X and the padded thread name thrower show the exception was logged from the
    // worker's thread.
    EXPECT_NE(err.find(" X "), std::string::npos) << err;
    EXPECT_NE(err.find("thrower  Exception thrown in Worker thread: device lost\n"), std::string::npos) << err;
}

TEST(Worker, ExitOnErrorRaisesSigterm)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The five-second sleep outlasts the worker, so reaching exit(0) means no SIGTERM was raised
    // and the death test fails.
    EXPECT_EXIT(
        {
            g_exitOnError = true;
            g_logNoColor = true;
            ThrowingWorker w;
            w.startWorking();
            std::this_thread::sleep_for(5s);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "Terminating due to --exit");
}
}  // namespace

// A loop inside a call that cannot be cut short: a bounded stop gives up at
// its deadline and the loop stops by itself once the call returns.
TEST(Worker, BoundedStopGivesUpOnABusyLoop)
{
    class BusyWorker : public Worker
    {
    public:
        BusyWorker() : Worker("busy") {}
        ~BusyWorker() override = default;
        std::atomic<bool> entered{false}, release{false};

    protected:
        // The loop never checks shouldStop, so only release ends it.
        void workLoop() override
        {
            entered = true;
            while (!release)
                std::this_thread::sleep_for(1ms);
        }
    } w;
    w.startWorking();
    ASSERT_TRUE(waitFor([&] { return w.entered.load(); }));
    // The bounded stop gives up at its deadline, leaving the state at Stopping with the loop still
    // running.
    EXPECT_FALSE(w.stopWorkingUntil(std::chrono::steady_clock::now() + 20ms));
    EXPECT_EQ(w.state(), WorkerState::Stopping);
    w.release = true;
    // Once release lets workLoop return, a second bounded stop completes and the state reaches
    // Stopped.
    EXPECT_TRUE(w.stopWorkingUntil(std::chrono::steady_clock::now() + 5s));
    EXPECT_EQ(w.state(), WorkerState::Stopped);
}
