/*
 * Starts a peer program with posix_spawn, sends its output and errors to a file, and ends it on
 * stop or destruction. The constructor keeps the write end of a standard-input pipe, which stop
 * closes before signalling the child. Static helpers find a free loopback port, wait until a port
 * accepts connections, and run a shell command for its output.
 */
#include "TestPeerProcess.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace corvex {
namespace test {

TestPeerProcess::TestPeerProcess(const std::vector<std::string> &argv, const std::string &outputFile) :
    m_output(outputFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input stays open until stop(): some peers end at its end.
    int fds[2] = { -1, -1 };
    // O_CLOEXEC keeps the write end out of the child, so the child sees end of input once stop
    // closes the parent's copy. dup2 onto descriptor 0 clears the flag on the child's copy.
    if (pipe2(fds, O_CLOEXEC) == 0) {
        m_stdin = fds[1];
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    }
    else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // The output file is truncated on each start; stderr then duplicates stdout, so both streams
    // land in it in write order.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    std::vector<char *> args;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path. On failure m_pid stays -1 and
    // isRunning reports false.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        m_pid = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (fds[0] >= 0) {
        // The parent closes its read end; the child has its own copy as standard input.
        close(fds[0]);
    }
}


TestPeerProcess::~TestPeerProcess()
{
    stop();
}


// A second call finds both fields reset and returns without signalling.
void TestPeerProcess::stop()
{
    if (m_stdin >= 0) {
        close(m_stdin);
        m_stdin = -1;
    }

    if (m_pid <= 0) {
        return;
    }

    kill(m_pid, SIGTERM);
    // 300 checks 10 ms apart give the peer about three seconds to exit after SIGTERM; after that,
    // SIGKILL and a blocking waitpid reap it.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}


std::string TestPeerProcess::output() const
{
    std::ifstream in(m_output);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}


// Port 0 makes the kernel choose. The socket is closed before returning, so another process may
// take the port before the caller binds it.
uint16_t TestPeerProcess::freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family      = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);

    return ntohs(addr.sin_port);
}


bool TestPeerProcess::waitForPort(uint16_t port, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // A fresh socket for each attempt, retried every 20 ms until the deadline.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family      = AF_INET;
        addr.sin_port        = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        close(fd);
        if (ok) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    return false;
}

std::string TestPeerProcess::outputOf(const std::string &command)
{
    std::string out;
    // " 2>&1" merges stderr into the pipe; reading continues until the command closes its output.
    if (FILE *p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
            out.append(buf, n);
        }
        pclose(p);
    }
    return out;
}

} // namespace test
} // namespace corvex
