#include "quarrow/procs.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "quarrow/os.h"

namespace quarrow {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A descriptor moved above 2 so that placing 0, 1 and 2 in the child cannot
// overwrite it before it is used.
int aboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return moved < 0 ? fd : moved;
}

void writeAll(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

int relayStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kLeashStatusSignalled;
  return kLeashStatusWaitFailed;
}

// The leash takes its signals through a pipe: a handler writes the signal
// number. Libraries may start threads before main with every signal
// unblocked, so blocking signals in one thread could not hold them off.
int gSignalPipe[2] = {-1, -1};

void onLeashSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t ignored = write(gSignalPipe[1], &b, 1);
  (void)ignored;
  errno = saved;
}

bool installLeashSignals() {
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = onLeashSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, nullptr);
  // A controller that is already gone must not kill the leash through its
  // output pipe, or the miner would be left without anyone to stop it.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

bool isStopSignal(int sig) { return sig == SIGTERM || sig == SIGINT || sig == SIGHUP; }

// How long a miner ended by a stop signal waits for the leash's own.
constexpr std::chrono::milliseconds kLeashGroupSignalWait{500};

// Waits up to timeout for a signal; true when a stop signal (TERM, INT, HUP)
// was among those that arrived.
bool waitLeashSignal(SteadyClock::duration timeout) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  pollfd pfd{gSignalPipe[0], POLLIN, 0};
  int timeoutMs = timeout <= SteadyClock::duration::zero() ? 0 : static_cast<int>(std::min<long long>(ms + 1, 60000));
  int r = poll(&pfd, 1, timeoutMs);
  bool stop = false;
  if (r > 0) {
    unsigned char buf[64];
    ssize_t n;
    while ((n = read(gSignalPipe[0], buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < n; ++i) stop = stop || isStopSignal(buf[i]);
    }
  }
  return stop;
}

// Sends TERM to the miner, waits up to the grace period, then KILLs and reaps.
void stopMiner(pid_t miner) {
  kill(miner, SIGTERM);
  auto deadline = SteadyClock::now() + kLeashStopGrace;
  for (;;) {
    int status;
    pid_t r = waitpid(miner, &status, WNOHANG);
    if (r == miner || (r < 0 && errno != EINTR)) return;
    auto now = SteadyClock::now();
    if (now >= deadline) break;
    waitLeashSignal(deadline - now);
  }
  kill(miner, SIGKILL);
  int status;
  while (waitpid(miner, &status, 0) < 0 && errno == EINTR) {
  }
}

// Whether the leash got a stop signal along with the miner's end. The signal
// to the group may be handled by another thread of this process (libraries
// start their own), which can run after the miner's end is seen, so a miner
// ended by a stop signal gives the leash's own a moment to arrive.
bool stoppedWithTheGroup(int minerStatus) {
  if (waitLeashSignal(SteadyClock::duration::zero())) return true;
  if (!WIFSIGNALED(minerStatus) || !isStopSignal(WTERMSIG(minerStatus))) return false;
  auto deadline = SteadyClock::now() + kLeashGroupSignalWait;
  for (auto now = SteadyClock::now(); now < deadline; now = SteadyClock::now()) {
    if (waitLeashSignal(deadline - now)) return true;
  }
  return false;
}

}  // namespace

void dispatchLeash(int argc, char** argv) {
  if (argc < 3 || strcmp(argv[1], kLeashFlag) != 0) return;
  std::vector<std::string> miner(argv + 2, argv + argc);
  int status = runLeash(miner);
  // No static destructors: libraries linked into this executable may have
  // threads of their own running.
  std::fflush(nullptr);
  _exit(status);
}

int runLeash(const std::vector<std::string>& minerArgv) {
  const pid_t parent = getppid();

  if (!installLeashSignals()) {
    writeAll(2, std::string(kLeashStartFailure) + " signals: " + strerror(errno) + "\n");
    return kLeashStatusStartFailed;
  }

  std::string error;
  // The kernel ends the miner with this thread, even when the leash is killed
  // outright and cannot stop it.
  // The pid line goes out before the miner runs, so that it comes before
  // anything the miner prints.
  pid_t miner = spawnClean(minerArgv, 0, 1, 2, false, &error, SIGKILL, [](pid_t pid) {
    writeAll(1, std::string(kLeashPidPrefix) + std::to_string(pid) + "\n");
  });
  if (miner < 0) {
    writeAll(2, std::string(kLeashStartFailure) + " " + error + "\n");
    return kLeashStatusStartFailed;
  }

  auto nextCheck = SteadyClock::now() + kLeashParentCheck;
  for (;;) {
    int status;
    pid_t r = waitpid(miner, &status, WNOHANG);
    // A stop signal that came with the miner's end (one TERM to the whole
    // group) means the leash stopped it.
    if (r == miner) {
      if (stoppedWithTheGroup(status)) return 0;
      // The exit status cannot carry the signal: the leash's last line does.
      if (WIFSIGNALED(status))
        writeAll(1, std::string(kLeashSignalPrefix) + std::to_string(WTERMSIG(status)) + "\n");
      return relayStatus(status);
    }
    if (r < 0 && errno != EINTR) return kLeashStatusWaitFailed;

    auto now = SteadyClock::now();
    if (now >= nextCheck) {
      if (getppid() != parent) break;  // the controller is gone
      nextCheck = now + kLeashParentCheck;
      continue;
    }
    if (waitLeashSignal(nextCheck - now)) break;
  }
  stopMiner(miner);
  return 0;
}

std::string selfExecutable(const char* argv0) {
  std::string path = executablePath();
  if (!path.empty()) return path;
  return argv0 ? argv0 : "";
}

namespace {

// The fork and exec form of spawnClean, for what posix_spawn cannot set up: the
// signal the child gets when the calling thread ends. Between fork and exec
// the child makes only async-signal-safe calls.
pid_t forkClean(const std::vector<std::string>& argv, const int fds[3], bool newGroup, int deathSignal,
                std::string* error, const std::function<void(pid_t)>& beforeExec) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + strerror(errno);
    return -1;
  }
  int reportIn = report[0];
  int reportOut = aboveStdio(report[1]);
  if (reportOut != report[1]) close(report[1]);
  // The child waits on this pipe until beforeExec has run in the parent.
  int gate[2] = {-1, -1};
  if (beforeExec) {
    if (pipe2(gate, O_CLOEXEC) != 0) {
      if (error) *error = std::string("pipe: ") + strerror(errno);
      close(reportIn);
      close(reportOut);
      return -1;
    }
    for (int& fd : gate) {
      int above = aboveStdio(fd);
      if (above != fd) close(fd);
      fd = above;
    }
  }

  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigset_t all, none, saved;
  sigfillset(&all);
  sigemptyset(&none);
  // No handler of ours may run in the child before the dispositions are reset.
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    }
    if (newGroup) setpgid(0, 0);
    if (gate[0] >= 0) {
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
      }
    }
    int failure = setParentDeathSignal(deathSignal);
    if (failure == 0 && getppid() != parent) _exit(kLeashStatusStartFailed);  // the parent is already gone
    for (int target = 0; failure == 0 && target < 3; ++target) {
      if (fds[target] != target ? dup2(fds[target], target) < 0 : fcntl(target, F_SETFD, 0) < 0) failure = errno;
    }
    if (failure == 0) {
      if (reportOut > 3) closeDescriptors(3, static_cast<unsigned>(reportOut) - 1);
      closeDescriptors(static_cast<unsigned>(reportOut) + 1, ~0u);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execvp(cargv[0], cargv.data());
      failure = errno;
    }
    ssize_t ignored = write(reportOut, &failure, sizeof failure);
    (void)ignored;
    _exit(kLeashStatusStartFailed);
  }
  const int forkErrno = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(reportOut);
  if (gate[0] >= 0) close(gate[0]);
  if (pid < 0) {
    if (gate[1] >= 0) close(gate[1]);
    close(reportIn);
    if (error) *error = std::string("fork: ") + strerror(forkErrno);
    return -1;
  }
  if (newGroup) setpgid(pid, pid);  // either side may win; both set the same group
  if (gate[1] >= 0) {
    beforeExec(pid);
    close(gate[1]);
  }
  int failure = 0;
  ssize_t n;
  do {
    n = read(reportIn, &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  close(reportIn);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (error) *error = argv[0] + ": " + strerror(failure);
    return -1;
  }
  return pid;
}

}  // namespace

pid_t spawnClean(const std::vector<std::string>& argv, int in, int out, int err, bool newGroup, std::string* error,
                 int parentDeathSignal, const std::function<void(pid_t)>& beforeExec) {
  if (argv.empty()) {
    if (error) *error = "no program given";
    return -1;
  }
  if (parentDeathSignal != 0 || beforeExec) {
    const int fds[3] = {in, out, err};
    return forkClean(argv, fds, newGroup, parentDeathSignal, error, beforeExec);
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);

  const int fds[3] = {in, out, err};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] != target) posix_spawn_file_actions_adddup2(&fa, fds[target], target);
  }
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (newGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = argv[0] + ": " + strerror(rc);
    return -1;
  }
  return pid;
}

LeashStart startLeash(const std::string& exe, const std::string& path, const std::vector<std::string>& args) {
  LeashStart result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + strerror(errno);
    return result;
  }
  int readEnd = aboveStdio(pipeFds[0]);
  int writeEnd = aboveStdio(pipeFds[1]);
  if (readEnd != pipeFds[0]) close(pipeFds[0]);
  if (writeEnd != pipeFds[1]) close(pipeFds[1]);

  int devNull = aboveStdio(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devNull < 0) {
    result.error = std::string("/dev/null: ") + strerror(errno);
    close(readEnd);
    close(writeEnd);
    return result;
  }

  std::vector<std::string> argv{exe, kLeashFlag, path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  pid_t pid = spawnClean(argv, devNull, writeEnd, writeEnd, true, &error);
  close(devNull);
  close(writeEnd);  // only the child may hold the write end, or the pipe never ends
  if (pid < 0) {
    close(readEnd);
    result.error = error;
    return result;
  }
  result.pid = pid;
  result.outFd = readEnd;
  return result;
}

std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) return describeSignal(WTERMSIG(status));
  return "unexpected wait status " + std::to_string(status);
}

std::string describeSignal(int sig) {
  const char* name = strsignal(sig);
  return "killed by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : std::string());
}

std::string describeLeashStatus(int status, int minerSignal) {
  if (minerSignal > 0 && WIFEXITED(status) && WEXITSTATUS(status) == kLeashStatusSignalled)
    return describeSignal(minerSignal);
  return describeWaitStatus(status);
}

namespace {

// Reaps exactly pid; false with the error text when the wait failed.
bool reap(pid_t pid, int* status, std::string* error) {
  for (;;) {
    pid_t r = waitpid(pid, status, 0);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    *error = std::string("wait: ") + strerror(errno);
    return false;
  }
}

}  // namespace

std::string waitChild(pid_t pid) {
  int status = 0;
  std::string error;
  return reap(pid, &status, &error) ? describeWaitStatus(status) : error;
}

std::string waitLeash(pid_t leash, int minerSignal) {
  int status = 0;
  std::string error;
  return reap(leash, &status, &error) ? describeLeashStatus(status, minerSignal) : error;
}

void readLines(int fd, const std::function<void(std::string_view)>& handler, int cancelFd, int endFd) {
  readLines(fd, [&handler](std::string_view piece, bool) { handler(piece); }, cancelFd, endFd);
}

void readLines(int fd, const std::function<void(std::string_view, bool)>& handler, int cancelFd, int endFd) {
  std::vector<char> buf(kReadBuffer);
  std::string piece;
  piece.reserve(kLineCut);
  bool cut = false;      // the piece lost bytes of its line
  bool ending = false;  // the writer has ended: read what is there, then stop
  for (;;) {
    if (cancelFd >= 0 || endFd >= 0) {
      pollfd pfds[3] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}, {ending ? -1 : endFd, POLLIN, 0}};
      int r = poll(pfds, 3, ending ? 0 : -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (pfds[1].revents != 0) break;
      if (pfds[2].revents != 0) ending = true;
      if (pfds[0].revents == 0) {
        if (ending) break;
        continue;
      }
    }
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const char* p = buf.data();
    const char* end = p + n;
    while (p < end) {
      const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = lf ? lf + 1 : end;
      const size_t room = kLineCut - piece.size();
      const size_t len = static_cast<size_t>(stop - p);
      if ((lf ? len - 1 : len) > room) cut = true;
      piece.append(p, std::min(room, len));
      p = stop;
      if (lf) {
        handler(piece, cut);
        piece.clear();
        cut = false;
      }
    }
  }
  if (!piece.empty()) handler(piece, cut);
}

int watchProcess(pid_t pid) {
  if (pid <= 0) return -1;
  return openProcessHandle(pid);
}

bool signalGroup(pid_t pgid, int sig) {
  if (pgid <= 0) return false;  // never signal our own group or every process
  return kill(-pgid, sig) == 0;
}

bool processExists(pid_t pid) {
  if (pid <= 0) return false;
  return kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace quarrow
