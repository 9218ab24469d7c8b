// Shared helpers of the child-process tests: the leash executable, process
// checks and a guard that makes sure no test leaves a process behind.
#pragma once

#include <signal.h>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quarrow_test {

inline std::string leashExe() { return std::string(QS_BINARY_DIR) + "/Quarrow/bin/quarrow"; }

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
  // Gives processes that are on their way out a moment (on a loaded machine
  // a killed process can take seconds to be scheduled and end), then checks.
  void check(std::chrono::milliseconds grace = std::chrono::milliseconds(10000)) {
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

// Makes this process the reaper of its orphaned descendants, so that a miner
// whose leash died can still be found (and collected) below.
inline void becomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Every running (not zombie) descendant of this process.
inline std::vector<pid_t> runningDescendants() {
  std::map<pid_t, pid_t> parentOf;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t p = static_cast<pid_t>(atoi(e->d_name));
      if (p <= 0) continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string stat;
      if (!std::getline(in, stat)) continue;
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
      if (state != 'Z' && state != 'X') parentOf[p] = ppid;
    }
    closedir(d);
  }
  std::vector<pid_t> out;
  const pid_t self = getpid();
  for (const auto& [p, pp] : parentOf) {
    (void)pp;
    for (pid_t up = p; parentOf.count(up); up = parentOf[up]) {
      if (parentOf[up] == self) {
        out.push_back(p);
        break;
      }
    }
  }
  return out;
}

// Fails the test for every descendant still running after the grace, kills
// it, and reaps the children of this process that have ended.
inline void expectNoDescendants(std::chrono::milliseconds grace = std::chrono::milliseconds(10000)) {
  auto until = std::chrono::steady_clock::now() + grace;
  std::vector<pid_t> left = runningDescendants();
  while (!left.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = runningDescendants();
  }
  for (pid_t p : left) {
    ADD_FAILURE() << "process " << p << " left running";
    kill(p, SIGKILL);
  }
  if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Collect zombies of ours (orphans reparented to us included).
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t p = static_cast<pid_t>(atoi(e->d_name));
      if (p > 0) waitpid(p, nullptr, WNOHANG);
    }
    closedir(d);
  }
}

}  // namespace quarrow_test
