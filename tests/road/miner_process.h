#pragma once
// A miner program as a child process, run the way the desktop application
// runs it: standard output and error on one pipe, whose lines are collected
// (and copied to a file) as they come.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace roadtest {

using Clock = std::chrono::steady_clock;

// Lines are kept without their line feed.
class MinerProcess {
public:
    MinerProcess(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& copyPath)
        : copy_(copyPath, std::ios::binary) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::closefrom(3);  // the test pool's listening socket among them
            for (const char* name : {"SYSLOG", "NO_COLOR", "SSL_NOVERIFY"}) ::unsetenv(name);
            for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        reader_ = std::thread([this, fd = out[0]] {
            std::string partial;
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) {
                partial.append(buf, static_cast<size_t>(n));
                std::lock_guard<std::mutex> lock(mu_);
                for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1)) {
                    lines_.push_back(partial.substr(0, nl));
                    copy_ << lines_.back() << '\n' << std::flush;
                }
                cv_.notify_all();
            }
            ::close(fd);
            std::lock_guard<std::mutex> lock(mu_);
            if (!partial.empty()) {
                lines_.push_back(partial);
                copy_ << partial << std::flush;
            }
            ended_ = true;
            cv_.notify_all();
        });
    }

    ~MinerProcess() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }

    bool started() const { return pid_ > 0; }

    // Waits until pred holds for the lines so far, or the output ends, or the time is up.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& pred, Clock::duration timeout) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return pred(lines_) || ended_; }) && pred(lines_);
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mu_);
        return lines_;
    }

    // Sends the signal and waits for the exit; the exit status, or -1.
    int stop(int sig, Clock::duration timeout) {
        ::kill(pid_, sig);
        for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                if (reader_.joinable()) reader_.join();
                return status_;
            }
        }
        return -1;
    }

private:
    std::ofstream copy_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::thread reader_;
};

inline size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
}

}  // namespace roadtest
