/*
 * Exercises the libuv handle wrappers on the default loop: UvTimer, UvWakeup, Handle::deleteLater,
 * SignalWatcher with its log output, and StdinConsole. Each test hands a wrapper a small listener
 * and drives uv_run until the listener has recorded the expected callbacks. It then checks the
 * counts, ids or bytes the listener kept. The HandlesTest fixture drains the loop after every test
 * and then closes it, so a wrapper that leaves a handle registered fails the test that created it.
 * Wrappers are locals of the test body, so their destructors run before TearDown.
 */
#include "corvex/runtime/Handle.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/ISignalListener.h"
#include "corvex/runtime/IStdinListener.h"
#include "corvex/runtime/IUvTimerListener.h"
#include "corvex/runtime/IWakeupListener.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SignalWatcher.h"
#include "corvex/runtime/StdinConsole.h"
#include "corvex/runtime/UvTimer.h"
#include "corvex/runtime/UvWakeup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <uv.h>
#include <vector>

using namespace corvex;

namespace {

// Every test must leave the default loop with no handle behind.
class HandlesTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Running to completion first lets close callbacks queued by wrapper destructors run;
        // uv_loop_close returns UV_EBUSY while any handle is still open.
        uv_run(uv_default_loop(), UV_RUN_DEFAULT);
        EXPECT_EQ(uv_loop_close(uv_default_loop()), 0) << "a handle was leaked";
    }
};

// Counts firings and records the timer's id at each one; on the third firing it switches the timer
// to single-shot.
class CountingTimer : public IUvTimerListener
{
public:
    void onTimeout(UvTimer *timer) override
    {
        ++fired;
        ids.push_back(timer->id());
        if (fired == 3) {
            timer->singleShot(5, 7);   // a repeating timer fires once more, then idles
        }
    }
    // Number of onTimeout calls so far; the switch happens when it reaches 3.
    int fired = 0;
    // Timer id seen at each firing, in order.
    std::vector<int> ids;
};

} // namespace

TEST_F(HandlesTest, SingleShotOnRepeatingTimerFiresOnceMore)
{
    CountingTimer listener;
    {
        // The third argument becomes repeat(), as checked below; the recorded ids show the timer
        // starts with id 0.
        UvTimer timer(&listener, 1, 2);
        EXPECT_EQ(timer.repeat(), 2u);
        uv_run(uv_default_loop(), UV_RUN_DEFAULT);   // returns once the timer is idle
        // Trace: three repeating firings record id 0, and singleShot(5, 7) on the third sets id 7
        // and repeat 0. The fourth firing records 7, and with no active handle left uv_run
        // returns.
        EXPECT_EQ(listener.fired, 4);
        EXPECT_EQ(timer.id(), 7);
        EXPECT_EQ(timer.repeat(), 0u);
    }
    // Checked after the timer's scope ends; the listener is declared outside that scope so it
    // outlives the timer.
    EXPECT_EQ(listener.ids, (std::vector<int>{ 0, 0, 0, 7 }));
}

TEST_F(HandlesTest, StopAndRestart)
{
    struct Listener : IUvTimerListener
    {
        void onTimeout(UvTimer *timer) override
        {
            if (++fired == 2) {
                timer->stop();
            }
        }
        int fired = 0;
    } listener;

    // Built with a listener only, the timer is not started, so the first uv_run finds no active
    // handle and returns at once.
    UvTimer timer(&listener);
    uv_run(uv_default_loop(), UV_RUN_DEFAULT);   // never started: nothing happens
    EXPECT_EQ(listener.fired, 0);

    // The repeat is changed after start; stopping on the second firing leaves no active handle, so
    // fired stays at 2 and the loop returns.
    timer.start(1, 1);
    timer.setRepeat(3);
    uv_run(uv_default_loop(), UV_RUN_DEFAULT);
    EXPECT_EQ(listener.fired, 2);
}

TEST_F(HandlesTest, WakeupsBeforeTheLoopRunsMerge)
{
    int runs = 0;
    // This form takes a callable instead of a listener object.
    UvWakeup wakeup([&runs] { ++runs; });
    std::thread a([&wakeup] { wakeup.send(); });
    std::thread b([&wakeup] { wakeup.send(); });
    a.join();
    b.join();
    // Both sends happen before the loop runs; libuv coalesces pending async sends, so one
    // non-blocking pass runs the callback once.
    uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    EXPECT_EQ(runs, 1);
}

TEST_F(HandlesTest, WakeupFromAnotherThreadReachesTheListener)
{
    struct Listener : IWakeupListener
    {
        void onWakeup() override { value = pending; }
        int pending = 0;
        int value   = 0;
    } listener;

    // The wakeup is destroyed at the end of the test body, after the worker is joined and before
    // TearDown drains the loop.
    auto wakeup = std::make_unique<UvWakeup>(&listener);
    std::thread worker([&] {
        listener.pending = 42;   // published by send()
        wakeup->send();
    });
    // Each UV_RUN_ONCE blocks until an event arrives, so the loop spins only until the worker's
    // send is delivered.
    while (listener.value == 0) {
        uv_run(uv_default_loop(), UV_RUN_ONCE);
    }
    worker.join();
    EXPECT_EQ(listener.value, 42);
}

TEST_F(HandlesTest, DeleteLaterIgnoresNullAndClosingHandles)
{
    // A null handle is accepted and does nothing.
    Handle::deleteLater(static_cast<uv_timer_t *>(nullptr));

    // A handle already closing keeps its own close callback: the one that
    // frees it, and no second close in place of it.
    static int closes = 0;
    // The counter is static so the captureless lambda converts to a plain uv_close_cb; it is reset
    // in case the body runs more than once in a process.
    closes            = 0;
    const uv_close_cb ownClose = [](uv_handle_t *h) {
        ++closes;
        delete reinterpret_cast<uv_timer_t *>(h);
    };
    auto *timer = new uv_timer_t;
    uv_timer_init(uv_default_loop(), timer);
    uv_close(reinterpret_cast<uv_handle_t *>(timer), ownClose);
    Handle::deleteLater(timer);
    // The close callback still being ownClose shows deleteLater did not close the handle a second
    // time.
    EXPECT_EQ(timer->close_cb, ownClose);
    uv_run(uv_default_loop(), UV_RUN_DEFAULT);
    EXPECT_EQ(closes, 1);

    // A live handle is closed and freed by the loop (the fixture checks
    // that nothing is left).
    auto *live = new uv_timer_t;
    uv_timer_init(uv_default_loop(), live);
    Handle::deleteLater(live);
    // The handle is only marked closing here; the fixture's uv_run calls the close callback that
    // frees it.
    EXPECT_TRUE(uv_is_closing(reinterpret_cast<uv_handle_t *>(live)));
}

namespace {

class LineSink : public ILogSink
{
public:
    explicit LineSink(std::vector<std::string> *lines) : m_lines(lines) {}
    // Records "level:" followed by the text starting at offset, only for calls with colors off;
    // the two unnamed parameters are ignored.
    void print(uint64_t, int level, const char *line, size_t offset, size_t, bool colors) override
    {
        if (!colors) {
            m_lines->push_back(std::to_string(level) + ":" + (line + offset));
        }
    }

private:
    // Caller-owned vector; the test calls Logger::destroy while it is still in scope.
    std::vector<std::string> *m_lines;
};

struct SignalRecorder : ISignalListener
{
    // Keeps every signal number in arrival order.
    void onSignalReceived(int signum) override { received.push_back(signum); }
    std::vector<int> received;
};

} // namespace

TEST_F(HandlesTest, SignalsAreLoggedAndReported)
{
    std::vector<std::string> lines;
    Logger::init();
    Logger::add(new LineSink(&lines));

    SignalRecorder listener;
    {
        // While the watcher lives, SIGPIPE is set to be ignored, as the sigaction query below
        // checks.
        SignalWatcher watcher(&listener);

        struct sigaction pipeAction{};
        sigaction(SIGPIPE, nullptr, &pipeAction);
        EXPECT_EQ(pipeAction.sa_handler, SIG_IGN);

        const int order[] = { SIGUSR1, SIGUSR1, SIGHUP, SIGINT, SIGTERM };
        // The first SIGUSR1 is raised at verbose level 4 and the second at 5. The expected lines
        // show only the second one logged, at level 6, while SIGHUP, SIGINT and SIGTERM log at
        // level 4.
        Logger::verboseLevel = 4;
        for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i) {
            if (i == 1) {
                Logger::verboseLevel = 5;
            }
            raise(order[i]);
            // The loop runs until this signal has reached the listener before the next is raised,
            // so the recorded order matches the raise order.
            while (listener.received.size() < i + 1) {
                uv_run(uv_default_loop(), UV_RUN_ONCE);
            }
        }
        EXPECT_EQ(listener.received, (std::vector<int>{ SIGUSR1, SIGUSR1, SIGHUP, SIGINT, SIGTERM }));
    }
    // verboseLevel is global, so it is reset before other tests run.
    Logger::verboseLevel = 0;
    Logger::destroy();

    EXPECT_EQ(lines, (std::vector<std::string>{
                         "6: signal   SIGUSR1 received\n",
                         "4: signal   SIGHUP received, exiting\n",
                         "4: signal   SIGINT received, exiting\n",
                         "4: signal   SIGTERM received, exiting\n",
                     }));
}

namespace {

struct KeyRecorder : IStdinListener
{
    // Stores each key byte as received, control bytes included.
    void onKeyPressed(char key) override { keys.push_back(key); }
    std::string keys;
};

// Replaces standard input for the lifetime of the object.
class StdinRedirect
{
public:
    // dup keeps a copy of the original standard input, and dup2 makes descriptor 0 refer to fd, so
    // the caller may close fd afterwards.
    explicit StdinRedirect(int fd) : m_saved(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
    ~StdinRedirect()
    {
        dup2(m_saved, STDIN_FILENO);
        close(m_saved);
    }

private:
    // Duplicate of the original standard input, restored and closed by the destructor.
    int m_saved;
};

} // namespace

TEST_F(HandlesTest, ConsoleReadsEachByteFromAPipeUntilEnd)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Four bytes including a control byte; closing the write end gives the reader end of input
    // after them.
    ASSERT_EQ(write(fds[1], "hp\x03r", 4), 4);
    close(fds[1]);

    KeyRecorder listener;
    {
        StdinRedirect redirect(fds[0]);
        // Descriptor 0 now holds its own reference to the pipe, so this one is not needed.
        close(fds[0]);
        EXPECT_TRUE(StdinConsole::isSupported());
        StdinConsole console(&listener);
        EXPECT_TRUE(console.isActive());
        uv_run(uv_default_loop(), UV_RUN_DEFAULT);   // ends when end of input closes the handle
        EXPECT_FALSE(console.isActive());
    }
    // Every byte, the control byte included, arrived as its own onKeyPressed call, in order.
    EXPECT_EQ(listener.keys, std::string("hp\x03r", 4));
}

TEST_F(HandlesTest, ConsoleIgnoresARegularFile)
{
    char path[] = "/tmp/corvex-stdin-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    // Rewound so the bytes would be readable; the empty result below then comes from the console
    // refusing a regular file, not from end of file.
    lseek(fd, 0, SEEK_SET);

    KeyRecorder listener;
    {
        StdinRedirect redirect(fd);
        EXPECT_FALSE(StdinConsole::isSupported());
        StdinConsole console(&listener);
        EXPECT_FALSE(console.isActive());
        uv_run(uv_default_loop(), UV_RUN_DEFAULT);
    }
    // Removed only after the redirect has restored standard input.
    close(fd);
    unlink(path);
    EXPECT_TRUE(listener.keys.empty());
}
