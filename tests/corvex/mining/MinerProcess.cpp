/*
 * Runs a program in a forked child with its standard output and error merged on one pipe, and a
 * reader thread splits that pipe into lines kept under a mutex. Each finished line and the end of
 * output wake the waiters through one condition variable. wait and stop reap the child through
 * waitExit, which polls waitpid, and only then join the reader. The destructor kills and reaps a
 * child still running before it joins.
 */
#include "MinerProcess.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_time_scale.h"

namespace corvex {
namespace test {

MinerProcess::MinerProcess(const std::vector<std::string> &argv, const std::string &workDir, bool keys)
{
    int fds[2];
    int input[2] = { -1, -1 };
    // On failure m_pid stays -1 and no reader starts, so wait and stop return -1.
    if (pipe2(fds, O_CLOEXEC) != 0 || (keys && pipe2(input, O_CLOEXEC) != 0)) {
        return;
    }

    m_pid = fork();
    if (m_pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        // The dup2 copies do not keep O_CLOEXEC, so only these three descriptors reach the new
        // program.
        dup2(keys ? input[0] : open("/dev/null", O_RDONLY), STDIN_FILENO);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
            // Exit code 126 means chdir failed and 127 means execv failed, so a test can tell them
            // apart through wait.
            _exit(126);
        }
        std::vector<char *> args;
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }

    // The parent must drop its write end, or read would never see end of file after the child
    // exits.
    close(fds[1]);
    if (keys) {
        close(input[0]);
        m_stdin = input[1];
    }
    m_reader = std::thread(&MinerProcess::readLoop, this, fds[0]);
}


void MinerProcess::send(const std::string &text)
{
    // After a failed write the pipe is closed, and every later send does nothing.
    if (m_stdin >= 0 && write(m_stdin, text.data(), text.size()) < 0) {
        close(m_stdin);
        m_stdin = -1;
    }
}


MinerProcess::~MinerProcess()
{
    if (m_stdin >= 0) {
        close(m_stdin);
    }
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
}


void MinerProcess::readLoop(int fd)
{
    std::string pending;
    char buf[4096];
    ssize_t n;
    // A partial line waits in pending across reads: reading "ab" and then "c\nd" keeps "abc" and
    // leaves "d".
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        pending.append(buf, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(pending.substr(0, eol));
            pending.erase(0, eol + 1);
            m_changed.notify_all();
        }
    }
    close(fd);

    // A last line without a newline is still kept, and m_closed lets waiters give up early.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!pending.empty()) {
        m_lines.push_back(pending);
    }
    m_closed = true;
    m_changed.notify_all();
}


std::vector<std::string> MinerProcess::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}


std::string MinerProcess::text() const
{
    std::string out;
    for (const std::string &line : lines()) {
        out += line + "\n";
    }
    return out;
}


std::vector<std::string> MinerProcess::matching(const std::regex &pattern) const
{
    std::vector<std::string> out;
    for (const std::string &line : lines()) {
        if (std::regex_search(line, pattern)) {
            out.push_back(line);
        }
    }
    return out;
}


bool MinerProcess::waitForLine(const std::regex &pattern, std::chrono::milliseconds timeout)
{
    return waitForLines(pattern, 1, timeout);
}


bool MinerProcess::waitForLines(const std::regex &pattern, size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait also ends when output closes, so the count is taken again under the same lock. A
    // closed pipe with too few matches returns false.
    return m_changed.wait_for(lock, qs_test::scaled(timeout), [&] {
        size_t found = 0;
        for (const std::string &line : m_lines) {
            found += std::regex_search(line, pattern) ? 1 : 0;
        }
        return found >= count || m_closed;
    }) && [&] {
        size_t found = 0;
        for (const std::string &line : m_lines) {
            found += std::regex_search(line, pattern) ? 1 : 0;
        }
        return found >= count;
    }();
}


int MinerProcess::stop(int signal, std::chrono::milliseconds timeout)
{
    if (m_pid > 0) {
        kill(m_pid, signal);
    }
    return wait(timeout);
}


int MinerProcess::wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0) {
        return -1;
    }

    const int code = waitExit(m_pid, qs_test::scaled(timeout));
    // While the child still runs, m_pid is kept so that the destructor can still kill it.
    if (code < 0) {
        return -1;
    }
    m_pid = -1;
    if (m_reader.joinable()) {
        m_reader.join();
    }
    return code;
}


bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}


int waitExit(pid_t pid, std::chrono::milliseconds timeout)
{
    int status = 0;
    pid_t ended = 0;
    // waitpid with WNOHANG returns 0 while the child runs, its pid once it ended, and -1 on error.
    // Only the pid counts as an exit.
    waitUntil([&] { return (ended = waitpid(pid, &status, WNOHANG)) != 0; }, timeout);
    if (ended != pid) {
        return -1;
    }
    // A child ended by SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}


} // namespace test
} // namespace corvex
