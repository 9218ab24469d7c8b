#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace corvex {
namespace test {

// A program run by a test with its standard output and error on one pipe,
// as the desktop application runs the miner; every line it writes is kept.
// Ended with SIGKILL when the object goes away while it still runs.
class MinerProcess
{
public:
    // keys: standard input is a pipe that send() writes to (else /dev/null).
    explicit MinerProcess(const std::vector<std::string> &argv, const std::string &workDir = "", bool keys = false);
    ~MinerProcess();

    MinerProcess(const MinerProcess &)            = delete;
    MinerProcess &operator=(const MinerProcess &) = delete;

    pid_t pid() const { return m_pid; }
    // Writes to the program's standard input (with keys set).
    void send(const std::string &text);
    std::vector<std::string> lines() const;
    // Every line so far, one per line, for failure messages.
    std::string text() const;

    // True once a line matches (searched anywhere in the line) within timeout.
    bool waitForLine(const std::regex &pattern, std::chrono::milliseconds timeout);
    // True once count lines match within timeout.
    bool waitForLines(const std::regex &pattern, size_t count, std::chrono::milliseconds timeout);
    // Lines that match.
    std::vector<std::string> matching(const std::regex &pattern) const;

    // Sends the signal and waits for the exit; the exit code, 128 + signal
    // when a signal ended it, or -1 when it did not end within timeout.
    int stop(int signal, std::chrono::milliseconds timeout);
    // Waits for the program to end by itself (same results as stop).
    int wait(std::chrono::milliseconds timeout);


private:
    void readLoop(int fd);

    pid_t m_pid = -1;
    int m_stdin = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_closed = false;
};

// Polls the condition every 20 ms: true once it holds, false when timeout
// passes first.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

// Waits up to timeout for the child to end and reaps it: its exit code,
// 128 + signal when a signal ended it, or -1 when it still runs.
int waitExit(pid_t pid, std::chrono::milliseconds timeout);

#ifdef CORVEX_EXE
// The built corvex program (the test programs are told where it is).
inline std::string corvexPath()
{
    return CORVEX_EXE;
}
#endif

} // namespace test
} // namespace corvex
