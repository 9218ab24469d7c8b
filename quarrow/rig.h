// The Rig: supervisor of the miner processes.
//
// All mining state lives on one command loop that runs posted commands one at
// a time, in order, from a queue of 64 (a poster waits while it is full).
// Other threads only post commands or read the two published snapshots, which
// are replaced whole. Each miner runs under a leash (procs.h) whose output is
// read by a pump thread per child; the pump also watches the leash's own end,
// so a leash killed outright is seen (and its group ended) even while
// something it left behind holds the output open. Shutdown stops every leash group, and from
// then on nothing is posted or spawned.
//
// A pump publishes each line of its child as a "log" event (a line past the
// line cut ends in kCutMark) followed by the line's parsed events. Its
// "share" events carry the run's totals of that miner: a run lasts from a
// start while mining was not wanted (which publishes "reset") to the next
// such start; every process of the miner in it (restarts after an exit, a
// start while mining, a pause and resume) adds its own totals when its output
// has ended, a late one of an earlier run to that run only. The leash's pid
// and signal lines are never published; a miner ended by a signal that its
// leash names is said to be ended by "signal N (Name)", not "exit status 255".
//
// Times of the mining logic (start of a run, a child's start, the thermal
// calm period, the restart delay) come from an injectable Clock; waits on real
// processes (stop grace, shutdown) use real time.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quarrow/events.h"
#include "quarrow/hub.h"
#include "quarrow/validate.h"

namespace quarrow {

// Time source and timers of the Rig.
class Clock {
 public:
  using Time = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // Monotonic time for durations.
  virtual Time now() = 0;
  // Wall-clock time in milliseconds since 1970 (UTC).
  virtual int64_t wallMillis() = 0;
  // Runs fn once, on some thread, after delay. Pending timers are dropped
  // when the clock is destroyed.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// The real clock, with one timer thread.
class SystemClock : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  Time now() override;
  int64_t wallMillis() override;
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override;

 private:
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Time, std::function<void()>> timers_;
  bool stop_ = false;
  std::thread thread_;
};

// Controller sentences.
namespace rig_text {
inline constexpr const char* kPauseHot =
    "Paused: this computer is running hot. Mining starts again by itself once it has cooled down.";
inline constexpr const char* kPauseBattery =
    "Paused: this computer is on battery power. Mining starts again by itself when it is plugged in.";
inline constexpr const char* kResume = "Safe again. Mining is starting back up.";
inline constexpr const char* kStopped = "Mining stopped.";
inline constexpr const char* kSelfTestRefused = "Self-test could not start: ";
// "The %s miner stopped by itself (%s). Starting it again in %d seconds.";
// for a reason "killed by signal N (Name)": "The %s miner was ended by signal
// N (Name). Starting it again in %d seconds."
std::string stoppedByItself(const std::string& src, const std::string& reason, int delaySeconds);
// "The %s miner stopped %d times in a row, so mining was switched off. ..."
std::string gaveUp(const std::string& src, int count);
// "The %s miner could not be started. Download %s again if this keeps happening."
std::string couldNotStart(const std::string& src);
}  // namespace rig_text

// The pause reason of a health reading under the settings: "thermal" (serious
// or critical heat, when pausing for heat), else "battery" (on battery or UPS,
// when pausing on battery), else empty.
std::string pauseReason(const Health& h, const Config& cfg);

// "[YYYY-MM-DD HH:MM:SS.mmm]  quarrow  <text>" in local time.
std::string appLogLine(int64_t wallMillis, const std::string& text);

// What the Rig needs of its surroundings; every member has a production
// default.
struct RigEnv {
  std::shared_ptr<Clock> clock;           // default: a SystemClock of its own
  std::function<void(bool)> setActivity;  // mining activity on/off; default the native one
  std::string leashExe;                   // default: this executable
  int logicalCpus = 0;                    // default: the machine's count
  std::string baseDir;                    // miner paths are relative to it; "" = working directory
  FactsKeeper::BuildTimes buildTimes;     // the miners' last data build times, kept across runs; default none
};

class Rig {
 public:
  using BuildFn = std::function<std::vector<Spec>(const Config&)>;
  using HealthFn = std::function<Health()>;

  static constexpr size_t kQueueCapacity = 64;
  static constexpr std::chrono::seconds kCoolDown{60};
  static constexpr int kMaxRestarts = 5;
  static constexpr std::chrono::seconds kRestartDelay{3};
  static constexpr std::chrono::seconds kQuickExitWindow{60};

  // Reads the health once, publishes nothing, and starts the command loop.
  Rig(Hub& hub, BuildFn build, HealthFn readHealth, RigEnv env = RigEnv());
  // Shuts down, ends the loop and waits for every pump.
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Posts a command unless closed; waits while the queue is full. False when
  // the Rig is closed.
  bool post(std::function<void()> cmd);

  // Validates the settings, builds the specs and checks the miner files on the
  // caller's thread; the error sentence, or empty once the start is posted.
  std::string Start(const Config& cfg);
  // Posts the stop command.
  void Stop();
  // Posts the health evaluation (the health watcher does every 5 s).
  void evaluate();
  // Switches to the self-test builder and starts the CPU benchmark run.
  void selfTest();
  // Ends the run: publishes a "state" of no mining and no miners (when it
  // was not already), then stops every leash group: TERM, up to 1.5 s, KILL.
  // Any thread; acts once.
  void Shutdown();

  bool closed() const { return closed_.load(); }
  // The health and state snapshots, in that order.
  std::pair<Health, State> Snapshot() const;
  Health health() const;
  State state() const;
  // The miners' process ids as reported by their leashes.
  std::vector<pid_t> minerPids() const;
  // The live leash process ids.
  std::vector<pid_t> leashPids() const;

  // Waits until every command posted before this call has run. False when the
  // Rig is closed.
  bool flush();

 private:
  struct Child;
  struct RunShares;

  void loop();
  void startCmd(const Config& cfg);
  void stopCmd();
  void evaluateCmd();
  void onExit(const std::shared_ptr<Child>& child, const std::string& waitError);

  void spawnAll();
  void spawn(const Spec& spec);
  // The miner's path for the leash: relative paths are joined to baseDir.
  std::string minerPath(const Spec& spec) const;
  void stopProcs();
  void pump(std::shared_ptr<Child> child);
  void setHealth(Health h);
  void publishState();
  void say(const std::string& text);
  void activity(bool on);
  void scheduleRestart(const Spec& spec);
  void reapFinishedPumps();

  Hub& hub_;
  mutable std::mutex buildMu_;
  BuildFn build_;
  HealthFn readHealth_;
  RigEnv env_;

  // Command loop.
  std::mutex qmu_;
  std::condition_variable qNotEmpty_, qNotFull_;
  std::deque<std::function<void()>> cmds_;
  bool loopEnd_ = false;
  std::thread loop_;

  // Loop-only state.
  Config cfg_;
  bool want_ = false;
  std::string pause_;
  std::map<std::string, std::shared_ptr<Child>> procs_;
  // Per source, the share totals of the current run's ended processes.
  std::map<std::string, std::shared_ptr<RunShares>> runShares_;
  uint64_t gen_ = 0;
  int64_t sinceMillis_ = 0;
  std::map<std::string, int> fails_;
  std::string lastErr_;
  Health health_;
  Clock::Time coolAt_{};
  bool coolAtSet_ = false;

  std::atomic<bool> closed_{false};
  mutable std::mutex liveMu_;
  std::set<pid_t> live_;
  std::map<pid_t, pid_t> miners_;

  std::shared_ptr<const State> state_;
  std::shared_ptr<const Health> hstate_;

  // Pump threads and the descriptor that ends them early at destruction.
  struct PumpThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex pumpsMu_;
  std::list<PumpThread> pumps_;
  int cancelPipe_[2] = {-1, -1};

  // Timer callbacks check this under its lock so none reaches a destroyed Rig.
  struct Gate {
    std::mutex mu;
    bool open = true;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace quarrow
