#include "quarrow/procs.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
      for (ssize_t i = 0; i < n; ++i) stop = stop || buf[i] == SIGTERM || buf[i] == SIGINT || buf[i] == SIGHUP;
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
  pid_t miner = spawnClean(minerArgv, 0, 1, 2, false, &error);
  if (miner < 0) {
    writeAll(2, std::string(kLeashStartFailure) + " " + error + "\n");
    return kLeashStatusStartFailed;
  }
  writeAll(1, std::string(kLeashPidPrefix) + std::to_string(miner) + "\n");

  auto nextCheck = SteadyClock::now() + kLeashParentCheck;
  for (;;) {
    int status;
    pid_t r = waitpid(miner, &status, WNOHANG);
    // A stop signal that came with the miner's end (one TERM to the whole
    // group) means the leash stopped it.
    if (r == miner) return waitLeashSignal(SteadyClock::duration::zero()) ? 0 : relayStatus(status);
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
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0 ? argv0 : "";
}

pid_t spawnClean(const std::vector<std::string>& argv, int in, int out, int err, bool newGroup, std::string* error) {
  if (argv.empty()) {
    if (error) *error = "no program given";
    return -1;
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
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = strsignal(sig);
    return "killed by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : std::string());
  }
  return "unexpected wait status " + std::to_string(status);
}

std::string waitChild(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return describeWaitStatus(status);
    if (r < 0 && errno == EINTR) continue;
    return std::string("wait: ") + strerror(errno);
  }
}

void readLines(int fd, const std::function<void(std::string_view)>& handler, int cancelFd) {
  std::vector<char> buf(kReadBuffer);
  std::string piece;
  piece.reserve(kLineCut);
  for (;;) {
    if (cancelFd >= 0) {
      pollfd pfds[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
      int r = poll(pfds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (pfds[1].revents != 0) break;
    }
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const char* p = buf.data();
    const char* end = p + n;
    while (p < end) {
      const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = lf ? lf + 1 : end;
      size_t room = kLineCut - piece.size();
      size_t take = std::min(room, static_cast<size_t>(stop - p));
      piece.append(p, take);
      p = stop;
      if (lf) {
        handler(piece);
        piece.clear();
      }
    }
  }
  if (!piece.empty()) handler(piece);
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
