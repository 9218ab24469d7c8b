// Shared helpers of the child-process tests: the leash executable, process
// checks and a guard that makes sure no test leaves a process behind.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quarrow_test {

inline std::string leashExe() { return std::string(QS_BINARY_DIR) + "/quarrow/quarrow"; }

inline bool haveLeashExe() {
  struct stat st;
  return stat(leashExe().c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

// True while pid names a process that has not ended (zombies count as ended).
inline bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// Waits until pid has ended or the timeout passed; true when it ended.
inline bool waitGone(pid_t pid, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Records every pid and group a test created; at the end it fails the test
// for any that still runs, then kills it so nothing is left behind.
class ProcessGuard {
 public:
  void pid(pid_t p) {
    if (p > 0) pids_.insert(p);
  }
  void group(pid_t g) {
    if (g > 0) groups_.insert(g);
  }
  // Gives processes that are on their way out a moment, then checks.
  void check(std::chrono::milliseconds grace = std::chrono::milliseconds(2000)) {
    auto deadline = std::chrono::steady_clock::now() + grace;
    for (pid_t p : pids_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      EXPECT_TRUE(waitGone(p, std::max(left, std::chrono::milliseconds(0)))) << "process " << p << " left running";
    }
    for (pid_t g : groups_) kill(-g, SIGKILL);
    for (pid_t p : pids_) {
      if (running(p)) kill(p, SIGKILL);
      waitpid(p, nullptr, WNOHANG);
    }
    pids_.clear();
    groups_.clear();
  }

 private:
  std::set<pid_t> pids_;
  std::set<pid_t> groups_;
};

}  // namespace quarrow_test
