// The leash and the controller's process primitives, with real processes.
#include "quarrow/procs.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quarrow/procs_support.h"

using namespace quarrow;
using namespace std::chrono_literals;
using quarrow_test::leashExe;
using quarrow_test::running;
using quarrow_test::waitGone;

namespace {

// A running leash whose output is collected on a reader thread.
class Leash {
 public:
  Leash(const std::vector<std::string>& miner, quarrow_test::ProcessGuard& guard) {
    std::vector<std::string> args(miner.begin() + 1, miner.end());
    start_ = startLeash(leashExe(), miner[0], args);
    guard.pid(start_.pid);
    guard.group(start_.pid);
    if (start_.pid > 0) {
      reader_ = std::thread([this] {
        readLines(start_.outFd, [this](std::string_view piece) {
          std::lock_guard<std::mutex> lock(mu_);
          pieces_.emplace_back(piece);
          if (!minerPid_.has_value() && piece.rfind(kLeashPidPrefix, 0) == 0) {
            minerPid_ = std::stoi(std::string(piece.substr(strlen(kLeashPidPrefix))));
            pidPromise_.set_value(*minerPid_);
          }
        });
        close(start_.outFd);
      });
    }
  }
  ~Leash() {
    if (reader_.joinable()) {
      signalGroup(start_.pid, SIGKILL);
      reader_.join();
      waitpid(start_.pid, nullptr, 0);
    }
  }

  pid_t pid() const { return start_.pid; }
  const std::string& startError() const { return start_.error; }

  // The miner's pid from the pid line; -1 when none came within the timeout.
  pid_t minerPid(std::chrono::milliseconds timeout = 5000ms) {
    auto f = pidFuture_;
    if (f.wait_for(timeout) != std::future_status::ready) return -1;
    return f.get();
  }

  // Waits for end of output, reaps the leash and returns the wait error.
  std::string finish() {
    reader_.join();
    return waitChild(start_.pid);
  }
  // The same, with the raw wait status.
  int finishStatus() {
    reader_.join();
    int status = -1;
    while (waitpid(start_.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  std::vector<std::string> pieces() {
    std::lock_guard<std::mutex> lock(mu_);
    return pieces_;
  }

 private:
  LeashStart start_;
  std::thread reader_;
  std::mutex mu_;
  std::vector<std::string> pieces_;
  std::optional<pid_t> minerPid_;
  std::promise<pid_t> pidPromise_;
  std::shared_future<pid_t> pidFuture_ = pidPromise_.get_future().share();
};

std::set<std::string> openFds(pid_t pid) {
  std::set<std::string> fds;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') fds.insert(e->d_name);
    }
    closedir(d);
  }
  return fds;
}

std::string fdTarget(pid_t pid, int fd) {
  char buf[256];
  std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

unsigned long long statusMask(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1), nullptr, 16);
  }
  return ~0ull;
}

unsigned long long bit(int sig) { return 1ull << (sig - 1); }

// Waits until pid ignores TERM: a stubborn miner has installed its trap.
bool waitIgnoresTerm(pid_t pid) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    unsigned long long ignored = statusMask(pid, "SigIgn");
    if (ignored != ~0ull && (ignored & bit(SIGTERM)) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
// Waits until pid runs the program named comm.
bool waitExecuted(pid_t pid, const std::string& comm) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (std::getline(in, name) && name == comm) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Signals 1 to 31; the C library reserves the first real-time ones itself.
constexpr unsigned long long kStandardSignals = 0x7fffffffull;

class LeashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quarrow_test::becomeSubreaper();
    ASSERT_TRUE(quarrow_test::haveLeashExe()) << "build the quarrow target: " << leashExe();
  }
  void TearDown() override {
    guard.check();
    quarrow_test::expectNoDescendants();
  }
  quarrow_test::ProcessGuard guard;
};

TEST_F(LeashTest, RelaysExitStatusAfterThePidLine) {
  Leash leash({"/bin/sh", "-c", "echo working; exit 3"}, guard);
  ASSERT_GT(leash.pid(), 0) << leash.startError();
  pid_t miner = leash.minerPid();
  guard.pid(miner);
  EXPECT_EQ(leash.finish(), "exit status 3");
  // The miner runs from its start, so its first line may come before the pid line.
  auto pieces = leash.pieces();
  std::sort(pieces.begin(), pieces.end());
  EXPECT_EQ(pieces, (std::vector<std::string>{std::string(kLeashPidPrefix) + std::to_string(miner) + "\n", "working\n"}));
}

TEST_F(LeashTest, CleanExitGivesNoWaitError) {
  Leash leash({"/bin/true"}, guard);
  guard.pid(leash.minerPid());
  EXPECT_EQ(leash.finish(), "");
}

// A miner ended by a signal: the leash exits 255 after its signal line, and
// the leash's wait error names the signal. The miner's own last line comes
// before the signal line.
TEST_F(LeashTest, MinerKilledBySignalGives255AndTheSignalLine) {
  const struct {
    const char* signal;
    const char* line;
    const char* error;
  } cases[] = {
      {"KILL", "qdx-leash-miner-signal:9\n", "killed by signal 9 (Killed)"},
      {"USR1", "qdx-leash-miner-signal:10\n", "killed by signal 10 (User defined signal 1)"},
  };
  for (const auto& c : cases) {
    Leash leash({"/bin/sh", "-c", std::string("echo going; kill -") + c.signal + " $$"}, guard);
    guard.pid(leash.minerPid());
    const int status = leash.finishStatus();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    const auto pieces = leash.pieces();
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[pieces.size() - 2], "going\n");
    EXPECT_EQ(pieces.back(), c.line);
    EXPECT_EQ(describeLeashStatus(status, std::stoi(std::string(pieces.back()).substr(strlen(kLeashSignalPrefix)))),
              c.error);
  }
  // Without a signal line the status speaks for itself.
  EXPECT_EQ(describeLeashStatus(255 << 8, 0), "exit status 255");
  EXPECT_EQ(describeLeashStatus(3 << 8, 9), "exit status 3");
}

TEST_F(LeashTest, MissingMinerGivesTheSentenceAnd127) {
  Leash leash({"/nonexistent/miner", "--flag"}, guard);
  ASSERT_GT(leash.pid(), 0);
  EXPECT_EQ(leash.finish(), "exit status 127");
  // The pid line goes out before the exec, so it comes first here too.
  auto pieces = leash.pieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].rfind(kLeashPidPrefix, 0), 0u) << pieces[0];
  EXPECT_EQ(pieces[1], std::string(kLeashStartFailure) + " /nonexistent/miner: No such file or directory\n");
}

TEST_F(LeashTest, UnstartableLeashReportsTheError) {
  LeashStart s = startLeash("/nonexistent/quarrow", "/bin/true", {});
  EXPECT_EQ(s.pid, -1);
  EXPECT_EQ(s.outFd, -1);
  EXPECT_NE(s.error.find("No such file or directory"), std::string::npos) << s.error;
}

TEST_F(LeashTest, GroupTermKillsAMinerThatIgnoresItAfterTheGrace) {
  Leash leash({"/bin/sh", "-c", "trap '' TERM; exec sleep 30"}, guard);
  pid_t miner = leash.minerPid();
  ASSERT_GT(miner, 0);
  guard.pid(miner);
  ASSERT_TRUE(waitIgnoresTerm(miner));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(signalGroup(leash.pid(), SIGTERM));
  EXPECT_EQ(leash.finish(), "");  // the leash stopped the miner: status 0
  auto took = std::chrono::steady_clock::now() - t0;
  // The KILL comes after the grace (3 s); the upper limit only catches a
  // missing one, whatever the load.
  EXPECT_GE(took, 2800ms);
  EXPECT_LT(took, 15000ms);
  EXPECT_FALSE(running(miner));
}

TEST_F(LeashTest, MinerThatHonoursTermEndsAtOnce) {
  Leash leash({"/bin/sleep", "30"}, guard);
  pid_t miner = leash.minerPid();
  guard.pid(miner);
  auto t0 = std::chrono::steady_clock::now();
  kill(leash.pid(), SIGHUP);  // the leash alone: it relays TERM to the miner
  EXPECT_EQ(leash.finish(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2800ms);  // before the grace would end
  EXPECT_TRUE(waitGone(miner, 10000ms));
}

TEST_F(LeashTest, LostParentEndsTheMiner) {
  // A shell is the leash's parent; it is killed while the miner ignores TERM.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::string script = "\"$0\" --qdx-leash /bin/sh -c \"trap '' TERM; exec sleep 30\" & wait";
  std::string err;
  pid_t parent = spawnClean({"/bin/sh", "-c", script, leashExe()}, 0, fds[1], fds[1], true, &err);
  close(fds[1]);
  ASSERT_GT(parent, 0) << err;
  guard.pid(parent);
  guard.group(parent);

  std::promise<pid_t> minerPromise;
  std::thread reader([&] {
    bool set = false;
    readLines(fds[0], [&](std::string_view piece) {
      if (!set && piece.rfind(kLeashPidPrefix, 0) == 0) {
        set = true;
        minerPromise.set_value(std::stoi(std::string(piece.substr(strlen(kLeashPidPrefix)))));
      }
    });
    if (!set) minerPromise.set_value(-1);
    close(fds[0]);
  });
  auto minerFuture = minerPromise.get_future();
  pid_t miner = minerFuture.wait_for(5s) == std::future_status::ready ? minerFuture.get() : -1;
  if (miner <= 0) {
    kill(-parent, SIGKILL);
    reader.join();
  }
  ASSERT_GT(miner, 0);
  guard.pid(miner);
  ASSERT_TRUE(waitIgnoresTerm(miner));

  auto t0 = std::chrono::steady_clock::now();
  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  EXPECT_TRUE(waitGone(miner, 15000ms)) << "the miner outlived its controller";
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 2800ms);  // it ignored TERM, so it took the leash's KILL
  EXPECT_LT(took, 15000ms);
  reader.join();  // the pipe ends with the leash
}

// A leash killed outright cannot stop its miner; the kernel ends the miner
// with it, so none is left running under init.
TEST_F(LeashTest, MinerDiesWithALeashKilledOutright) {
  Leash leash({"/bin/sleep", "30"}, guard);
  pid_t miner = leash.minerPid();
  ASSERT_GT(miner, 0);
  guard.pid(miner);
  kill(leash.pid(), SIGKILL);
  EXPECT_TRUE(waitGone(miner, 10000ms)) << "the miner outlived its leash";
  EXPECT_EQ(leash.finish(), "killed by signal 9 (Killed)");
}

// The writer's end descriptor ends the reading even while a survivor keeps the
// pipe open, after what was already written has been read.
TEST(ReadLines, EndDescriptorEndsReadingAfterWhatIsThere) {
  int fds[2], end[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(pipe(end), 0);
  ASSERT_EQ(write(fds[1], "one\ntwo", 7), 7);
  ASSERT_EQ(write(end[1], "x", 1), 1);
  std::vector<std::string> pieces;
  readLines(fds[0], [&](std::string_view p) { pieces.emplace_back(p); }, -1, end[0]);
  EXPECT_EQ(pieces, (std::vector<std::string>{"one\n", "two"}));
  for (int fd : {fds[0], fds[1], end[0], end[1]}) close(fd);
}

// A leash whose reader is gone before the pid line stays alive to stop its
// miner (a broken pipe must not end it).
TEST_F(LeashTest, ClosedOutputDoesNotOrphanTheMiner) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  std::string err;
  pid_t leash = spawnClean({leashExe(), kLeashFlag, "/bin/sleep", "30"}, 0, fds[1], fds[1], true, &err);
  close(fds[1]);
  ASSERT_GT(leash, 0) << err;
  guard.pid(leash);
  guard.group(leash);
  // Wait until the leash handles TERM (start-up loads the whole executable).
  auto until = std::chrono::steady_clock::now() + 10s;
  while ((statusMask(leash, "SigCgt") & bit(SIGTERM)) == 0 && running(leash) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(200ms);  // it has written to the broken pipe by now
  ASSERT_TRUE(running(leash));
  kill(leash, SIGTERM);
  EXPECT_EQ(waitChild(leash), "");
  // The teardown finds any miner left behind.
}

// Nothing of the controller reaches a child: no descriptor, no blocked or
// ignored signal; standard input is /dev/null.
TEST_F(LeashTest, ChildrenInheritNoDescriptorsOrSignalState) {
  char strayPath[] = "/tmp/procs_test_stray_XXXXXX";
  int stray = mkstemp(strayPath);  // deliberately without close-on-exec
  ASSERT_GE(stray, 0);
  ASSERT_EQ(fcntl(stray, F_SETFD, 0), 0);
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old);
  auto oldTerm = signal(SIGTERM, SIG_IGN);

  Leash leash({"/bin/sleep", "30"}, guard);

  signal(SIGTERM, oldTerm);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(stray);
  unlink(strayPath);

  pid_t miner = leash.minerPid();
  ASSERT_GT(miner, 0);
  guard.pid(miner);
  // The pid line comes before the exec: until then the child is a copy of the
  // leash with the leash's descriptors. After the exec the program opens files
  // of its own for a moment (the loader its libraries, sleep its locale), so
  // one sight of only 0, 1 and 2 is the proof: an inherited descriptor stays.
  ASSERT_TRUE(waitExecuted(miner, "sleep"));
  const std::set<std::string> standard{"0", "1", "2"};
  std::set<std::string> seen = openFds(miner);
  auto until = std::chrono::steady_clock::now() + 5s;
  while (seen != standard && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    seen = openFds(miner);
  }
  EXPECT_EQ(seen, standard);
  for (pid_t p : {leash.pid(), miner}) {
    for (const auto& fd : openFds(p))
      EXPECT_EQ(fdTarget(p, std::stoi(fd)).find("procs_test_stray"), std::string::npos) << "pid " << p;
    EXPECT_EQ(fdTarget(p, 0), "/dev/null");
    EXPECT_EQ(fdTarget(p, 1), fdTarget(p, 2));
    EXPECT_EQ(statusMask(p, "SigIgn") & bit(SIGTERM), 0ull) << "pid " << p;
    EXPECT_EQ(statusMask(p, "SigBlk") & bit(SIGUSR1), 0ull) << "pid " << p;
  }
  EXPECT_EQ(statusMask(miner, "SigBlk"), 0ull);
  EXPECT_EQ(statusMask(miner, "SigIgn") & kStandardSignals, 0ull);  // the leash ignores SIGPIPE, the miner not
  EXPECT_EQ(fdTarget(miner, 1), fdTarget(leash.pid(), 1));  // one pipe for both

  signalGroup(leash.pid(), SIGTERM);
  EXPECT_EQ(leash.finish(), "");
}

// readLines over a pipe: pieces keep their line feed, are cut to 4000 bytes
// and said to be cut (a line that lost only its line feed is whole), survive
// lines longer than the buffer, and the last piece needs none.
TEST(ReadLines, CutsLongLinesAndKeepsTheLastPiece) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string huge(100000, 'h');
  std::string input = "first\n" + std::string(10000, 'x') + "\n\n" + huge + "\n" + std::string(4000, 'y') + "\n" +
                      std::string(4001, 'z') + "\nnext\nno-newline";
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {  // odd chunk sizes split lines across reads
      size_t n = std::min<size_t>(777, input.size() - off);
      ASSERT_EQ(write(fds[1], input.data() + off, n), static_cast<ssize_t>(n));
      off += n;
    }
    close(fds[1]);
  });
  std::vector<std::pair<std::string, bool>> pieces;
  readLines(fds[0], [&](std::string_view p, bool cut) { pieces.emplace_back(p, cut); });
  writer.join();
  close(fds[0]);
  std::vector<std::pair<std::string, bool>> want{
      {"first\n", false},       {std::string(4000, 'x'), true}, {"\n", false},      {std::string(4000, 'h'), true},
      {std::string(4000, 'y'), false}, {std::string(4000, 'z'), true}, {"next\n", false}, {"no-newline", false}};
  EXPECT_EQ(pieces, want);
}

TEST(ReadLines, CancelDescriptorEndsReading) {
  int data[2], cancel[2];
  ASSERT_EQ(pipe(data), 0);
  ASSERT_EQ(pipe(cancel), 0);
  ASSERT_EQ(write(data[1], "partial", 7), 7);
  std::vector<std::string> pieces;
  std::thread reader([&] { readLines(data[0], [&](std::string_view p) { pieces.emplace_back(p); }, cancel[0]); });
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(write(cancel[1], "x", 1), 1);
  reader.join();
  EXPECT_EQ(pieces, std::vector<std::string>{"partial"});
  for (int fd : {data[0], data[1], cancel[0], cancel[1]}) close(fd);
}

TEST(WaitStatus, NamesTheStatusOrTheSignal) {
  EXPECT_EQ(describeWaitStatus(0), "");
  EXPECT_EQ(describeWaitStatus(2 << 8), "exit status 2");
  EXPECT_EQ(describeWaitStatus(SIGKILL), "killed by signal 9 (Killed)");
}

}  // namespace
