// Child processes of the controller and the leash that runs each miner.
//
// The controller never starts a miner itself: it starts its own executable as
// "<exe> --qdx-leash <miner> [args...]", as the leader of a new process group,
// with standard input on /dev/null and standard output and error on one pipe.
// The leash starts the miner on the same output, prints the pid line, relays
// signals and the miner's exit status, and stops the miner when the controller
// goes away. A miner ended by a signal (one the leash did not send) makes the
// leash exit with kLeashStatusSignalled after a last line of its own, the
// signal line, that names the signal. The miner gets SIGKILL from the kernel
// when its leash ends in any way (a leash killed outright included), so no
// miner outlives its leash. Every process started here gets a clean signal
// mask, default signal dispositions and no descriptor of ours besides 0, 1
// and 2.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow {

inline constexpr const char* kLeashFlag = "--qdx-leash";
inline constexpr const char* kLeashPidPrefix = "qdx-leash-miner-pid:";
// Followed by the signal's number and a line feed.
inline constexpr const char* kLeashSignalPrefix = "qdx-leash-miner-signal:";
inline constexpr const char* kLeashStartFailure = "quarrow: the miner could not be started:";

// Leash timing and exit statuses.
inline constexpr std::chrono::seconds kLeashParentCheck{1};
inline constexpr std::chrono::seconds kLeashStopGrace{3};
inline constexpr int kLeashStatusSignalled = 255;
inline constexpr int kLeashStatusWaitFailed = 1;
inline constexpr int kLeashStatusStartFailed = 127;

// Controller timing and output limits.
inline constexpr std::chrono::seconds kStopGrace{3};             // group TERM to group KILL
inline constexpr std::chrono::seconds kKillWait{2};              // wait after the group KILL
inline constexpr std::chrono::milliseconds kShutdownWait{1500};  // quit: TERM to KILL
inline constexpr std::chrono::milliseconds kShutdownPoll{50};
inline constexpr size_t kReadBuffer = 64 * 1024;
inline constexpr size_t kLineCut = 4000;

// When argv is "<exe> --qdx-leash <miner> [args...]" runs the leash and ends the
// process with the leash's exit status; otherwise returns and does nothing.
void dispatchLeash(int argc, char** argv);

// The whole life of a leash process: starts minerArgv[0] with the remaining
// arguments and returns the exit status the leash must end with.
int runLeash(const std::vector<std::string>& minerArgv);

// Absolute path of the running executable; argv0 when it cannot be found.
std::string selfExecutable(const char* argv0);

// One started leash: its pid (also its process group id) and the read end of
// its output pipe (close-on-exec; the caller owns it). On failure pid is -1
// and error holds the reason.
struct LeashStart {
  pid_t pid = -1;
  int outFd = -1;
  std::string error;
};

// Starts "<exe> --qdx-leash <path> <args...>".
LeashStart startLeash(const std::string& exe, const std::string& path, const std::vector<std::string>& args);

// Starts argv with the given descriptors as 0, 1 and 2 and nothing else open,
// a clean signal mask and default dispositions; newGroup makes it a group
// leader. A parentDeathSignal other than 0 is sent to the child by the kernel
// when the calling thread ends (the leash calls this from its only thread).
// beforeExec, when given, runs in the caller with the child's pid before the
// child may exec (so whatever it writes comes before the child's output).
// Returns the pid, or -1 with errno-style text in error.
pid_t spawnClean(const std::vector<std::string>& argv, int in, int out, int err, bool newGroup, std::string* error,
                 int parentDeathSignal = 0, const std::function<void(pid_t)>& beforeExec = nullptr);

// A descriptor that becomes readable when the process pid has ended (a pidfd);
// -1 where the kernel offers none. The caller owns it.
int watchProcess(pid_t pid);

// Reaps exactly this child (never any other) and returns the wait error:
// empty for exit status 0, else a text naming the exit status or the signal.
std::string waitChild(pid_t pid);

// The wait error of a raw wait status (see waitChild).
std::string describeWaitStatus(int status);

// "killed by signal 9 (Killed)": the wait error of a process ended by sig.
std::string describeSignal(int sig);

// Reaps the leash as waitChild does; when it exited with
// kLeashStatusSignalled and its signal line named minerSignal (0: none came),
// the wait error names that signal.
std::string waitLeash(pid_t leash, int minerSignal);

// The wait error of a leash's raw wait status (see waitLeash).
std::string describeLeashStatus(int status, int minerSignal);

// Reads fd until end of stream or error, handing each non-empty piece (a line
// with its line feed, or the last piece without one) cut to kLineCut bytes.
// Longer lines are consumed whole; only their first kLineCut bytes are kept,
// and cut is true for them (not for a line that lost only its line feed).
// When cancelFd is not -1, it becoming readable ends the reading early. When
// endFd is not -1 (see watchProcess), it becoming readable means the writer
// has ended: what is already in the pipe is still read, then reading ends
// without waiting for an end of stream that a survivor holding the pipe could
// put off for good.
void readLines(int fd, const std::function<void(std::string_view piece, bool cut)>& handler, int cancelFd = -1,
               int endFd = -1);
// The same for a handler that needs not know which pieces were cut.
void readLines(int fd, const std::function<void(std::string_view piece)>& handler, int cancelFd = -1,
               int endFd = -1);

// kill() to a process group; false when the group does not exist.
bool signalGroup(pid_t pgid, int sig);

// True while the pid names a process (a signal 0 to it succeeds).
bool processExists(pid_t pid);

}  // namespace quarrow
