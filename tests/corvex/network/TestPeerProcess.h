#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace corvex {
namespace test {

// A peer program started by a test (openssl s_server, danted), with its
// standard output and error in a file. Ended with SIGTERM, then SIGKILL,
// when the object goes away.
class TestPeerProcess
{
public:
    TestPeerProcess(const std::vector<std::string> &argv, const std::string &outputFile);
    ~TestPeerProcess();

    TestPeerProcess(const TestPeerProcess &)            = delete;
    TestPeerProcess &operator=(const TestPeerProcess &) = delete;

    bool isRunning() const      { return m_pid > 0; }
    pid_t pid() const           { return m_pid; }
    std::string output() const;
    void stop();

    // A port on 127.0.0.1 that was free a moment ago.
    static uint16_t freePort();
    // True once 127.0.0.1:port accepts connections (within timeoutMs).
    static bool waitForPort(uint16_t port, int timeoutMs);
    // Runs a shell command (curl, openssl) to its end; both output streams.
    static std::string outputOf(const std::string &command);

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    std::string m_output;
};

} // namespace test
} // namespace corvex
