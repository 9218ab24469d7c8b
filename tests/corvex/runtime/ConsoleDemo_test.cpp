// A small console program (run as a child of this test binary) that logs
// through the console sink, reports keys and reacts to signals; the tests
// drive it through pipes and, when tmux is installed, on a real terminal.
#include "corvex/runtime/ConsoleSink.h"
#include "corvex/runtime/ISignalListener.h"
#include "corvex/runtime/IStdinListener.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SignalWatcher.h"
#include "corvex/runtime/StdinConsole.h"

#include <gtest/gtest.h>

// GCC 12 reports a false maybe-uninitialized inside <regex> under the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <uv.h>

using namespace corvex;

namespace {

class Demo : public ISignalListener, public IStdinListener
{
public:
    Demo() : m_signals(new SignalWatcher(this)), m_console(new StdinConsole(this)) {}

    void onKeyPressed(char key) override
    {
        Logger::print(LogLevel::INFO, "%s key pressed: \x1b[1;37m0x%02x\x1b[0m", LogTag::miner(),
                      static_cast<unsigned char>(key));
    }

    void onSignalReceived(int signum) override
    {
        if (signum == SIGHUP || signum == SIGINT || signum == SIGTERM) {
            m_console.reset();
            m_signals.reset();
        }
    }

private:
    std::unique_ptr<SignalWatcher> m_signals;
    std::unique_ptr<StdinConsole> m_console;
};

const char *kDemoEnv = "CORVEX_CONSOLE_DEMO";

} // namespace

// The program itself; skipped unless started by the tests below.
TEST(ConsoleDemo, Program)
{
    if (!getenv(kDemoEnv)) {
        GTEST_SKIP() << "runs only as the child of the console tests";
    }
    Logger::init();
    Logger::add(new ConsoleSink());
    if (getenv("CORVEX_CONSOLE_DEMO_NO_COLOR")) {
        Logger::colorsEnabled = false;
    }
    {
        Demo demo;
        Logger::print(LogLevel::NOTICE, "%s \x1b[1;32mready\x1b[0m pid %d", LogTag::miner(), static_cast<int>(getpid()));
        uv_run(uv_default_loop(), UV_RUN_DEFAULT);
    }
    Logger::print(LogLevel::INFO, "%s stopped", LogTag::miner());
    Logger::destroy();
    uv_run(uv_default_loop(), UV_RUN_DEFAULT);
    EXPECT_EQ(uv_loop_close(uv_default_loop()), 0);
}

namespace {

std::string selfExe()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Reads from fd until the text contains needle or the time is up.
bool readUntil(int fd, std::string &text, const std::string &needle, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.find(needle) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{ fd, POLLIN, 0 };
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) {
            return text.find(needle) != std::string::npos;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

TEST(ConsoleDemo, PipeGivesPlainLinesKeysAndSignalLines)
{
    const std::string exe = selfExe();
    for (const auto &sig : { std::make_pair(SIGHUP, "SIGHUP"), std::make_pair(SIGINT, "SIGINT"),
                             std::make_pair(SIGTERM, "SIGTERM") }) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            for (int fd : { in[0], in[1], out[0], out[1] }) {
                close(fd);
            }
            setenv(kDemoEnv, "1", 1);
            setenv("CORVEX_CONSOLE_DEMO_NO_COLOR", "1", 1);
            execl(exe.c_str(), exe.c_str(), "--gtest_filter=ConsoleDemo.Program", "--gtest_color=no", nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);

        std::string text;
        ASSERT_TRUE(readUntil(out[0], text, "ready pid")) << text;
        ASSERT_EQ(write(in[1], "h\x1b", 2), 2);
        ASSERT_TRUE(readUntil(out[0], text, "key pressed: 0x1b")) << text;
        kill(pid, sig.first);
        readUntil(out[0], text, "\x01never");   // to end of output
        close(in[1]);
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;

        const std::string stamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )";
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << "colour codes on a --no-color pipe";
        EXPECT_TRUE(std::regex_search(text, std::regex(stamp + " miner    ready pid \\d+\n"))) << text;
        EXPECT_TRUE(std::regex_search(text, std::regex(stamp + " miner    key pressed: 0x68\n"))) << text;
        EXPECT_TRUE(std::regex_search(text, std::regex(stamp + " miner    key pressed: 0x1b\n"))) << text;
        EXPECT_TRUE(std::regex_search(text, std::regex(stamp + " signal   " + sig.second + " received, exiting\n")))
            << text;
        EXPECT_TRUE(std::regex_search(text, std::regex(stamp + " miner    stopped\n"))) << text;
    }
}

// On a terminal the lines are coloured and keys arrive one by one (raw mode).
TEST(ConsoleDemo, TerminalGivesColouredLinesAndRawKeys)
{
    if (system("command -v tmux >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tmux is not installed";
    }
    const std::string socket = "corvex-demo-" + std::to_string(getpid());
    const std::string tmux   = "tmux -L " + socket + " ";
    const std::string cmd    = tmux + "new-session -d -x 160 -y 40 'env " + kDemoEnv + "=1 " + selfExe() +
                            " --gtest_filter=ConsoleDemo.Program --gtest_color=no; sleep 30'";
    ASSERT_EQ(system(cmd.c_str()), 0);

    auto capture = [&tmux] {
        std::string text;
        FILE *p = popen((tmux + "capture-pane -p -e -J").c_str(), "r");
        char buf[4096];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0) {
            text.append(buf, n);
        }
        if (p) {
            pclose(p);
        }
        return text;
    };
    auto waitFor = [&capture](const std::string &needle) {
        for (int i = 0; i < 100; ++i) {
            const std::string text = capture();
            if (text.find(needle) != std::string::npos) {
                return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return capture();
    };

    std::string text = waitFor("pid ");
    std::smatch m;
    const bool started = std::regex_search(text, m, std::regex("pid (\\d+)"));
    const pid_t pid    = started ? static_cast<pid_t>(std::stoi(m[1])) : 0;
    if (started) {
        system((tmux + "send-keys h").c_str());   // no Enter: raw mode delivers it at once
        text = waitFor("0x68");
        kill(pid, SIGTERM);
        text = waitFor("stopped");
    }
    system((tmux + "kill-server").c_str());

    ASSERT_TRUE(started) << text;
    EXPECT_NE(text.find("0x68"), std::string::npos) << text;
    EXPECT_NE(text.find("SIGTERM received, exiting"), std::string::npos) << text;
    EXPECT_NE(text.find("\x1b["), std::string::npos) << "no colours on a terminal";
}
