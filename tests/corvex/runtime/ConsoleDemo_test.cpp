// The console as a person sees it: a small program (demo/console_demo.cpp,
// built beside this test) logs through the console sink, reports keys and
// reacts to signals; the tests drive it through pipes and, when tmux is
// installed, on a real terminal.
#include <gtest/gtest.h>

// GCC 12 reports a false maybe-uninitialized inside <regex> under the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Path of the demo executable, supplied at build time.
const char *const kDemo = CORVEX_CONSOLE_DEMO;

// Reads from fd until the text contains needle or the time is up.
bool readUntil(int fd, std::string &text, const std::string &needle, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.find(needle) == std::string::npos) {
        // The remaining time is recomputed each pass, so poll timeouts and interruptions only loop
        // back to the deadline check.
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
        // End of file or a read error ends the wait early, with a final check of whatever text has
        // arrived.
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
    for (const auto &sig : { std::make_pair(SIGHUP, "SIGHUP"), std::make_pair(SIGINT, "SIGINT"),
                             std::make_pair(SIGTERM, "SIGTERM") }) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // After the dup2 calls the child closes all four original descriptors. Otherwise a
            // stray write end would keep the pipe open and the parent would never see end of file.
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            for (int fd : { in[0], in[1], out[0], out[1] }) {
                close(fd);
            }
            execl(kDemo, kDemo, "--no-color", nullptr);
            // Reached only if execl fails; 127 tells that apart from the demo's own exit status.
            _exit(127);
        }
        close(in[0]);
        // The parent closes its copies of the child's ends, so out[0] reports end of file once the
        // demo exits.
        close(out[1]);

        std::string text;
        ASSERT_TRUE(readUntil(out[0], text, "ready pid")) << text;
        // No newline follows the two keys, yet each must be reported on its own.
        ASSERT_EQ(write(in[1], "h\x1b", 2), 2);
        ASSERT_TRUE(readUntil(out[0], text, "key pressed: 0x1b")) << text;
        kill(pid, sig.first);
        // The needle never appears, so this reads until the demo closes its output or five seconds
        // pass.
        readUntil(out[0], text, "\x01never");   // to end of output
        close(in[1]);
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Every one of the three signals must lead to a normal exit with status 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;

        // A bracketed timestamp with milliseconds. Each expected line follows it with the padded
        // category and the message.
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
    // The socket name includes this process id, so concurrent runs do not share a tmux server.
    const std::string socket = "corvex-demo-" + std::to_string(getpid());
    const std::string tmux   = "tmux -L " + socket + " ";
    // "sleep 30" keeps the pane open after the demo exits, so its final lines can still be
    // captured.
    const std::string cmd    = tmux + "new-session -d -x 160 -y 40 '" + kDemo + "; sleep 30'";
    ASSERT_EQ(system(cmd.c_str()), 0);

    auto capture = [&tmux] {
        std::string text;
        // -e keeps escape sequences in the capture, which the colour check at the end needs. -J
        // joins wrapped lines.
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
    // Polls up to 100 times, 50 ms apart (about five seconds), and returns the last capture even
    // if the needle never appeared.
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
    // The pid printed by the demo is the target of the SIGTERM below.
    const pid_t pid    = started ? static_cast<pid_t>(std::stoi(m[1])) : 0;
    if (started) {
        system((tmux + "send-keys h").c_str());   // no Enter: raw mode delivers it at once
        text = waitFor("0x68");
        kill(pid, SIGTERM);
        text = waitFor("stopped");
    }
    // The server is killed before any assertion, so a failing check does not leave tmux running.
    system((tmux + "kill-server").c_str());

    ASSERT_TRUE(started) << text;
    EXPECT_NE(text.find("0x68"), std::string::npos) << text;
    EXPECT_NE(text.find("SIGTERM received, exiting"), std::string::npos) << text;
    EXPECT_NE(text.find("\x1b["), std::string::npos) << "no colours on a terminal";
}
