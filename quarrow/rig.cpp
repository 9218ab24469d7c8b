/*
 * Supervises the miner processes. Start, Stop, evaluate and selfTest run on the caller's thread
 * and post closures to a bounded queue, which one loop thread runs in order; that is why the
 * loop-only fields need no lock. Each spawned miner gets a Child record and a pump thread. The
 * pump publishes the miner's lines and parsed events through the hub, reaps the leash, raises done
 * and posts onExit back to the loop. onExit either schedules a restart through the clock's timer,
 * guarded by gen_ and the Gate, or gives up. Health and state are swapped in whole with
 * atomic_store, so readers never wait on the loop.
 */
#include "quarrow/rig.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <future>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "quarrow/parse.h"
#include "quarrow/procs.h"
#include "quarrow/sysinfo.h"
#include "quarrow/utf8.h"

namespace quarrow {

// ---- Clock ----------------------------------------------------------------

SystemClock::SystemClock() : thread_([this] { run(); }) {}

// stop_ is set under mu_ so run() sees it when it wakes. Pending timers are dropped, not run, and
// the join waits for any fn already running.
SystemClock::~SystemClock() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

Clock::Time SystemClock::now() { return std::chrono::steady_clock::now(); }

int64_t SystemClock::wallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SystemClock::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    timers_.emplace(now() + delay, std::move(fn));
  }
  cv_.notify_all();
}

// timers_ is ordered by due time, so begin() is the earliest, and equal times keep insertion
// order. Every wait is followed by a fresh check, because after() may have added an earlier timer.
void SystemClock::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (timers_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = timers_.begin();
    if (first->first > now()) {
      cv_.wait_until(lock, first->first);
      continue;
    }
    auto fn = std::move(first->second);
    timers_.erase(first);
    // fn runs unlocked so it may call after() itself without deadlocking on mu_.
    lock.unlock();
    fn();
    lock.lock();
  }
}

// ---- Texts ----------------------------------------------------------------

namespace {

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Any unknown reading maps to 0. Only "serious" and "critical" reach the level 2 that pauseReason
// pauses at.
int thermalLevel(const std::string& thermal) {
  if (thermal == "fair") return 1;
  if (thermal == "serious") return 2;
  if (thermal == "critical") return 3;
  return 0;
}

const char* pauseMessage(const std::string& reason) {
  return reason == "thermal" ? rig_text::kPauseHot : rig_text::kPauseBattery;
}

// sysconf returns -1 on failure, so at least 1 CPU is always reported.
int logicalCpuCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

namespace rig_text {
std::string stoppedByItself(const std::string& src, const std::string& reason, int delaySeconds) {
  // A signal is said as what it was: the miner did not stop by itself.
  static const std::string kKilled = "killed by ";
  // rfind(x, 0) == 0 is a prefix test. With src "cpu", "killed by signal N (Name)" becomes "The
  // CPU miner was ended by signal N (Name)."; any other reason is wrapped as "stopped by itself
  // (reason)".
  const std::string what = reason.rfind(kKilled + "signal ", 0) == 0
                               ? " miner was ended by " + reason.substr(kKilled.size())
                               : " miner stopped by itself (" + reason + ")";
  return "The " + upper(src) + what + ". Starting it again in " + std::to_string(delaySeconds) + " seconds.";
}
std::string gaveUp(const std::string& src, int count) {
  return "The " + upper(src) + " miner stopped " + std::to_string(count) +
         " times in a row, so mining was switched off. Open the log to see why, then press Start to try again.";
}
std::string couldNotStart(const std::string& src) {
  return "The " + upper(src) + " miner could not be started. Download Quarrow again if this keeps happening.";
}
}  // namespace rig_text

std::string pauseReason(const Health& h, const Config& cfg) {
  // Heat is checked first, so a hot machine on battery reports "thermal".
  if (cfg.pauseWhenHot() && thermalLevel(h.thermal) >= 2) return "thermal";
  if (cfg.pauseOnBattery() && h.power == "battery") return "battery";
  return "";
}

std::string appLogLine(int64_t wallMillis, const std::string& text) {
  time_t secs = static_cast<time_t>(wallMillis / 1000);
  int millis = static_cast<int>(wallMillis % 1000);
  // % keeps the sign of the dividend. For wallMillis -1 this gives secs 0 and millis -1, which
  // becomes secs -1 and millis 999: one millisecond before the epoch.
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  tm local{};
  localtime_r(&secs, &local);
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  return std::string("[") + stamp + "]  quarrow  " + text;
}

// ---- Child ----------------------------------------------------------------

// The share totals of one miner's ended processes in one run. A pump adds its
// process's own totals once, when its output has ended (before done), and
// reads the totals for every line it parses.
struct Rig::RunShares {
  // Pumps of the same source can end at the same time, so both add and get take the mutex.
  void add(ShareCounts c) {
    std::lock_guard<std::mutex> lock(mu);
    counts = addCounts(counts, c);
  }
  ShareCounts get() {
    std::lock_guard<std::mutex> lock(mu);
    return counts;
  }

 private:
  std::mutex mu;
  ShareCounts counts;
};

// Shared by procs_ on the loop, the pump thread and the posted onExit closure, so it lives as long
// as the last of them.
struct Rig::Child {
  Spec spec;
  pid_t pid = -1;
  int outFd = -1;
  Clock::Time started;
  // Set before SIGTERM, so onExit treats the exit as requested and does not count it as a failure.
  bool stopping = false;  // loop only
  std::shared_ptr<RunShares> shares;  // of its miner in the run it was started in

  // One-shot: raised once the leash has ended and been reaped.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  void raiseDone() {
    {
      std::lock_guard<std::mutex> lock(mu);
      done = true;
    }
    cv.notify_all();
  }
  // False on timeout. The predicate also covers a done raised before the wait began, and spurious
  // wakeups.
  bool waitDone(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_until(lock, until, [this] { return done; });
  }
};

// ---- Rig ------------------------------------------------------------------

Rig::Rig(Hub& hub, BuildFn build, HealthFn readHealth, RigEnv env)
    : hub_(hub), build_(std::move(build)), readHealth_(std::move(readHealth)), env_(std::move(env)) {
  // Defaults are filled in before anything below reads env_.
  if (!env_.clock) env_.clock = std::make_shared<SystemClock>();
  if (!env_.setActivity) env_.setActivity = setActivity;
  if (env_.leashExe.empty()) env_.leashExe = selfExecutable(nullptr);
  if (env_.logicalCpus <= 0) env_.logicalCpus = logicalCpuCount();
  // If the pipe fails, both ends stay -1: the destructor skips the cancel write, and pumps get -1
  // as their cancel descriptor.
  if (pipe2(cancelPipe_, O_CLOEXEC) != 0) cancelPipe_[0] = cancelPipe_[1] = -1;

  // Both snapshots are set before the loop starts, so health() and state() always have a pointer
  // to load. Nothing is published here.
  health_ = readHealth_ ? readHealth_() : Health{};
  std::atomic_store(&hstate_, std::shared_ptr<const Health>(std::make_shared<Health>(health_)));
  std::atomic_store(&state_, std::shared_ptr<const State>(std::make_shared<State>()));
  // What the page shows of each miner is kept with the backlog, on the Rig's clock.
  hub_.keepFacts([clock = env_.clock] { return clock->wallMillis(); }, std::move(env_.buildTimes));
  // The loop thread starts last, once every field it touches is initialised.
  loop_ = std::thread([this] { loop(); });
}

Rig::~Rig() {
  Shutdown();
  {
    // Closing the gate under its lock means no timer callback still pending can post to this Rig
    // after it is destroyed.
    std::lock_guard<std::mutex> lock(gate_->mu);
    gate_->open = false;
  }
  {
    std::lock_guard<std::mutex> lock(qmu_);
    // loopEnd_ ends the loop, and the notify wakes any poster blocked on a full queue so it
    // returns false.
    loopEnd_ = true;
  }
  qNotEmpty_.notify_all();
  qNotFull_.notify_all();
  loop_.join();

  // The pumps end with their pipes; a miner that left its group could keep
  // one open, so after a grace they are told to stop reading.
  auto until = std::chrono::steady_clock::now() + kStopGrace;
  // Pumps normally end once their pipes close. This polls every 20 ms for up to kStopGrace before
  // they are cancelled.
  for (;;) {
    bool all;
    {
      std::lock_guard<std::mutex> lock(pumpsMu_);
      all = std::all_of(pumps_.begin(), pumps_.end(), [](const PumpThread& p) { return p.finished->load(); });
    }
    if (all || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (cancelPipe_[1] >= 0) {
    // One byte makes cancelPipe_[0] readable; each pump passes that end to readLines as its cancel
    // descriptor.
    ssize_t ignored = write(cancelPipe_[1], "x", 1);
    (void)ignored;
  }
  std::list<PumpThread> pumps;
  {
    std::lock_guard<std::mutex> lock(pumpsMu_);
    // The threads are moved out under the lock and joined outside it.
    pumps.swap(pumps_);
  }
  for (auto& p : pumps) p.thread.join();
  for (int fd : cancelPipe_) {
    if (fd >= 0) close(fd);
  }
}

bool Rig::post(std::function<void()> cmd) {
  // This lock-free check is only a fast path; loopEnd_ is checked again under qmu_ after any wait
  // for room.
  if (closed_.load()) return false;
  std::unique_lock<std::mutex> lock(qmu_);
  qNotFull_.wait(lock, [this] { return cmds_.size() < kQueueCapacity || loopEnd_; });
  if (loopEnd_) return false;
  cmds_.push_back(std::move(cmd));
  qNotEmpty_.notify_one();
  return true;
}

void Rig::loop() {
  for (;;) {
    std::function<void()> cmd;
    {
      std::unique_lock<std::mutex> lock(qmu_);
      // Commands run outside qmu_, so a running command can post further commands or let other
      // threads post.
      qNotEmpty_.wait(lock, [this] { return !cmds_.empty() || loopEnd_; });
      if (loopEnd_) return;
      cmd = std::move(cmds_.front());
      cmds_.pop_front();
    }
    // One slot has come free, so one blocked poster is woken.
    qNotFull_.notify_one();
    cmd();
  }
}

bool Rig::flush() {
  // Commands run in order, so the promise is set only after every earlier command has run. This
  // must not be called on the loop thread, where the wait could never end.
  auto ran = std::make_shared<std::promise<void>>();
  auto fut = ran->get_future();
  if (!post([ran] { ran->set_value(); })) return false;
  fut.wait();
  return true;
}

std::string Rig::Start(const Config& cfg) {
  auto norm = cfg.normalized(env_.logicalCpus);
  if (!norm.ok()) return norm.error;
  // build_ is copied under buildMu_ because selfTest may replace it from another thread.
  BuildFn build;
  {
    std::lock_guard<std::mutex> lock(buildMu_);
    build = build_;
  }
  std::string missing = checkSpecs(build(norm.config), env_.baseDir);
  if (!missing.empty()) return missing;
  post([this, c = norm.config] { startCmd(c); });
  return "";
}

void Rig::Stop() {
  post([this] { stopCmd(); });
}

void Rig::evaluate() {
  post([this] { evaluateCmd(); });
}

void Rig::selfTest() {
  {
    std::lock_guard<std::mutex> lock(buildMu_);
    // This builder stays in place for every later Start and spawnAll.
    build_ = selfTestCommands;
  }
  std::string err = Start(selfTestConfig(env_.logicalCpus));
  if (!err.empty()) say(rig_text::kSelfTestRefused + err);
}

std::pair<Health, State> Rig::Snapshot() const { return {health(), state()}; }
Health Rig::health() const { return *std::atomic_load(&hstate_); }
State Rig::state() const { return *std::atomic_load(&state_); }

std::vector<pid_t> Rig::minerPids() const {
  std::lock_guard<std::mutex> lock(liveMu_);
  std::vector<pid_t> out;
  // miners_ maps a leash pid to the miner pid that leash reported on its pid line.
  for (const auto& [leash, miner] : miners_) {
    (void)leash;
    out.push_back(miner);
  }
  return out;
}

std::vector<pid_t> Rig::leashPids() const {
  std::lock_guard<std::mutex> lock(liveMu_);
  return std::vector<pid_t>(live_.begin(), live_.end());
}

// ---- Commands (loop only) ---------------------------------------------------

void Rig::startCmd(const Config& cfg) {
  // Read before stopProcs empties procs_, so the state is republished without the old miners
  // before new ones are spawned.
  bool hadChildren = !procs_.empty();
  stopProcs();
  // Only a start while mining is not wanted begins a new run with a fresh log, a reset event and
  // zeroed share totals. A start while mining keeps the run going.
  if (!want_) {
    sinceMillis_ = env_.clock->wallMillis();
    hub_.ClearLogs();
    hub_.Publish(ResetEvent{});
    // A new run counts shares from 0; a child of the last one that ends late
    // adds to that run's totals only.
    runShares_.clear();
  }
  cfg_ = cfg;
  want_ = true;
  pause_.clear();
  lastErr_.clear();
  // Bumping gen_ makes every restart scheduled for an earlier child a no-op.
  ++gen_;
  fails_.clear();
  coolAtSet_ = false;
  if (hadChildren) publishState();
  activity(true);
  setHealth(readHealth_ ? readHealth_() : Health{});
  std::string reason = pauseReason(health_, cfg_);
  // A start under a pause spawns nothing; evaluateCmd spawns once the reason clears.
  if (!reason.empty()) {
    pause_ = reason;
    say(pauseMessage(reason));
  } else {
    spawnAll();
  }
  publishState();
}

void Rig::stopCmd() {
  if (!want_ && procs_.empty()) {
    publishState();
    return;
  }
  want_ = false;
  pause_.clear();
  ++gen_;
  stopProcs();
  activity(false);
  say(rig_text::kStopped);
  publishState();
}

// Not paused: a reason pauses and stops the children. Paused with a reason: the message is updated
// and the calm timer reset. Paused without a reason: battery resumes at once, but thermal needs
// kCoolDown of calm. With evaluations every 5 s and calm first seen at 0 s, the resume comes at
// the 60 s evaluation; any hot reading in between starts the wait again.
void Rig::evaluateCmd() {
  setHealth(readHealth_ ? readHealth_() : Health{});
  if (!want_) return;
  std::string reason = pauseReason(health_, cfg_);
  if (pause_.empty()) {
    if (reason.empty()) return;
    pause_ = reason;
    coolAtSet_ = false;
    stopProcs();
    say(pauseMessage(reason));
    publishState();
    return;
  }
  if (!reason.empty()) {
    coolAtSet_ = false;
    // The same reason as before needs no message or new state.
    if (reason == pause_) return;
    pause_ = reason;
    say(pauseMessage(reason));
    publishState();
    return;
  }
  if (pause_ == "thermal") {
    auto now = env_.clock->now();
    if (!coolAtSet_) {
      coolAt_ = now;
      coolAtSet_ = true;
    }
    if (now - coolAt_ < kCoolDown) return;
  }
  pause_.clear();
  coolAtSet_ = false;
  say(rig_text::kResume);
  spawnAll();
  publishState();
}

void Rig::onExit(const std::shared_ptr<Child>& child, const std::string& waitError) {
  const std::string src = child->spec.Src;
  auto it = procs_.find(src);
  // The entry is erased only if it is still this child, since a newer child of the same source may
  // have taken its place.
  if (it != procs_.end() && it->second == child) procs_.erase(it);
  if (child->stopping || !want_ || !pause_.empty()) return;

  // A child that lived longer than kQuickExitWindow resets its count, so only quick exits in a row
  // add up. With kMaxRestarts 5, the sixth quick exit in a row gives up.
  if (env_.clock->now() - child->started > kQuickExitWindow) fails_[src] = 0;
  int count = ++fails_[src];
  std::string reason = waitError.empty() ? "it exited" : waitError;

  if (count > kMaxRestarts) {
    lastErr_ = rig_text::gaveUp(src, count);
    want_ = false;
    pause_.clear();
    ++gen_;
    stopProcs();
    activity(false);
    say(lastErr_);
    publishState();
    return;
  }
  say(rig_text::stoppedByItself(src, reason, static_cast<int>(kRestartDelay.count())));
  publishState();
  scheduleRestart(child->spec);
}

void Rig::scheduleRestart(const Spec& spec) {
  // gen_ is captured now so the restart is dropped if a start, stop or give-up happens first.
  uint64_t gen = gen_;
  auto gate = gate_;
  env_.clock->after(kRestartDelay, [this, gate, gen, spec] {
    // The lock is held across post, so the destructor's closing of the gate waits until this post
    // is done.
    std::lock_guard<std::mutex> lock(gate->mu);
    if (!gate->open) return;
    post([this, gen, spec] {
      // This is checked again on the loop, because the run, the pause or a running child of the
      // source may have changed during the delay.
      if (gen != gen_ || !want_ || !pause_.empty() || procs_.count(spec.Src)) return;
      spawn(spec);
      publishState();
    });
  });
}

void Rig::spawnAll() {
  BuildFn build;
  {
    std::lock_guard<std::mutex> lock(buildMu_);
    build = build_;
  }
  for (const Spec& spec : build(cfg_)) spawn(spec);
  // If no spawn succeeded, mining is switched off so the state does not claim mining with no
  // miners.
  if (procs_.empty()) {
    want_ = false;
    activity(false);
  }
}

std::string Rig::minerPath(const Spec& spec) const {
  // An empty baseDir or an absolute path passes unchanged; baseDir "/opt/q" with Path "bin/m"
  // gives "/opt/q/bin/m".
  if (env_.baseDir.empty() || (!spec.Path.empty() && spec.Path[0] == '/')) return spec.Path;
  return env_.baseDir + "/" + spec.Path;
}

void Rig::spawn(const Spec& spec) {
  // This is a quick check; the one under liveMu_ is what orders spawn against Shutdown.
  if (closed_.load()) return;
  LeashStart started;
  {
    // Started and registered under the lock that Shutdown copies the live set
    // under, so a leash is either seen by Shutdown or never started.
    std::lock_guard<std::mutex> lock(liveMu_);
    if (closed_.load()) return;
    started = startLeash(env_.leashExe, minerPath(spec), spec.Args);
    if (started.pid > 0) live_.insert(started.pid);
  }
  if (started.pid <= 0) {
    lastErr_ = rig_text::couldNotStart(spec.Src);
    say(lastErr_ + " (" + started.error + ")");
    return;
  }
  auto child = std::make_shared<Child>();
  child->spec = spec;
  child->pid = started.pid;
  child->outFd = started.outFd;
  child->started = env_.clock->now();
  // operator[] creates the source's entry on first use. All children of the source in this run
  // share it, and startCmd replaces the map only for a new run.
  std::shared_ptr<RunShares>& shares = runShares_[spec.Src];
  if (!shares) shares = std::make_shared<RunShares>();
  child->shares = shares;
  procs_[spec.Src] = child;

  // Finished pumps are joined here so pumps_ does not grow with every restart.
  reapFinishedPumps();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(pumpsMu_);
  pumps_.push_back(PumpThread{std::thread([this, child, finished] {
                                pump(child);
                                finished->store(true);
                              }),
                              finished});
}

void Rig::reapFinishedPumps() {
  std::lock_guard<std::mutex> lock(pumpsMu_);
  for (auto it = pumps_.begin(); it != pumps_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = pumps_.erase(it);
    } else {
      ++it;
    }
  }
}

void Rig::stopProcs() {
  // Every child is signalled first so they all share one grace deadline, and stragglers are then
  // killed. This blocks the loop for up to kStopGrace plus kKillWait for each straggler.
  for (auto& [src, child] : procs_) {
    (void)src;
    child->stopping = true;
    signalGroup(child->pid, SIGTERM);
  }
  auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  for (auto& [src, child] : procs_) {
    (void)src;
    if (!child->waitDone(deadline)) {
      signalGroup(child->pid, SIGKILL);
      child->waitDone(std::chrono::steady_clock::now() + kKillWait);
    }
  }
  // procs_ is cleared, so each later onExit finds nothing to erase, and its stopping flag makes it
  // return early.
  procs_.clear();
}

namespace {

// The number on one of the leash's own lines (after prefix, white space around
// it allowed); 0 unless it reads as a decimal integer from 1 to max.
long long leashNumber(std::string_view piece, const char* prefix, long long max) {
  // The caller has already matched the prefix. Examples: " 42 " gives 42; "42x", "0", "-3" or an
  // out-of-range value gives 0.
  std::string rest = trimSpace(piece.substr(std::char_traits<char>::length(prefix)));
  if (rest.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(rest.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0' && v > 0 && v <= max ? v : 0;
}

}  // namespace

void Rig::pump(std::shared_ptr<Child> child) {
  const std::string& src = child->spec.Src;
  lineParser parser(src);
  // The output ends with the leash unless something it started outlives it
  // holding the pipe; the leash's own end is watched as well.
  const int leashEnd = watchProcess(child->pid);
  bool pidSeen = false;  // the leash reports first and once; a later pid line is not its own
  int minerSignal = 0;   // the leash's signal line counts only as the last piece
  readLines(
      child->outFd,
      [&](std::string_view piece, bool cut) {
        // This is reset for every piece, so a signal line followed by any further piece no longer
        // counts.
        minerSignal = 0;
        if (piece.rfind(kLeashPidPrefix, 0) == 0) {
          long long v = leashNumber(piece, kLeashPidPrefix, INT32_MAX);
          if (!pidSeen && v > 0) {
            pidSeen = true;
            std::lock_guard<std::mutex> lock(liveMu_);
            miners_[child->pid] = static_cast<pid_t>(v);
          }
          return;
        }
        if (piece.rfind(kLeashSignalPrefix, 0) == 0) {
          minerSignal = static_cast<int>(leashNumber(piece, kLeashSignalPrefix, SIGRTMAX));
          return;
        }
        std::string line = cleanLine(piece);
        if (line.empty()) return;
        if (cut) line += kCutMark;
        std::vector<Event> events{LogEvent{src, line}};
        // The base is the totals of the run's ended processes, so this process's share events
        // carry totals for the whole run.
        parser.setBase(child->shares->get());
        for (Event& e : parser.Parse(line)) events.push_back(std::move(e));
        hub_.Publish(events);
      },
      cancelPipe_[0], leashEnd);
  close(child->outFd);
  // The totals are added before done is raised and before onExit is posted, so a restart's pump
  // starts from them.
  child->shares->add(ShareCounts{parser.accepted(), parser.rejected()});
  if (leashEnd >= 0) {
    // A leash that ended without stopping its group (killed outright) leaves
    // the rest of the group to us. Its unreaped pid keeps the group id ours.
    pollfd ended{leashEnd, POLLIN, 0};
    // A zero-timeout poll: readable here means the leash has already ended, so its group is
    // killed.
    if (poll(&ended, 1, 0) == 1) signalGroup(child->pid, SIGKILL);
    close(leashEnd);
  }

  std::string waitError = waitLeash(child->pid, minerSignal);
  // This is raised only after waitLeash returns, so stopProcs' wait ends only once the leash is
  // reaped.
  child->raiseDone();
  {
    std::lock_guard<std::mutex> lock(liveMu_);
    live_.erase(child->pid);
    miners_.erase(child->pid);
  }
  // After Shutdown no exit is posted, so nothing is restarted.
  if (!closed_.load()) post([this, child, waitError] { onExit(child, waitError); });
}

void Rig::Shutdown() {
  // exchange lets only the first caller past. closed_ also stops post and spawn from then on.
  if (closed_.exchange(true)) return;
  // The run ends with the application: open pages learn it, and can say what
  // the run did, before their streams close.
  if (auto last = std::atomic_load(&state_); last && (last->mining || !last->running.empty())) {
    // The end state keeps the miner, threads and error of the last state, so pages can say what
    // the run did.
    auto end = std::make_shared<State>(*last);
    end->mining = false;
    end->paused.clear();
    end->running.clear();
    end->since = 0;
    std::atomic_store(&state_, std::shared_ptr<const State>(end));
    hub_.Publish(*end);
  }
  std::vector<pid_t> groups;
  {
    std::lock_guard<std::mutex> lock(liveMu_);
    // The set is copied under liveMu_, which spawn also holds while starting a leash, so no leash
    // can start unseen.
    groups.assign(live_.begin(), live_.end());
  }
  for (pid_t g : groups) signalGroup(g, SIGTERM);
  auto until = std::chrono::steady_clock::now() + kShutdownWait;
  while (std::chrono::steady_clock::now() < until) {
    // The groups are polled by their leash pids until none exists or kShutdownWait passes. KILL
    // then goes to every group regardless.
    if (std::none_of(groups.begin(), groups.end(), processExists)) break;
    std::this_thread::sleep_for(kShutdownPoll);
  }
  for (pid_t g : groups) signalGroup(g, SIGKILL);
  activity(false);
}

// ---- Publishing --------------------------------------------------------------

void Rig::setHealth(Health h) {
  // Equal readings are skipped, so the hub gets one health event per change.
  if (h == health_) return;
  health_ = h;
  std::atomic_store(&hstate_, std::shared_ptr<const Health>(std::make_shared<Health>(h)));
  hub_.Publish(h);
}

void Rig::publishState() {
  auto s = std::make_shared<State>();
  s->mining = want_;
  s->paused = pause_;
  for (const auto& [src, child] : procs_) {
    (void)child;
    s->running.push_back(src);
  }
  std::sort(s->running.begin(), s->running.end());
  // since is 0 whenever mining is not wanted.
  s->since = want_ ? sinceMillis_ : 0;
  s->miner = cfg_.Miner;
  s->threads = cfg_.Threads;
  s->error = lastErr_;
  std::atomic_store(&state_, std::shared_ptr<const State>(s));
  hub_.Publish(*s);
}

// Controller sentences go out as log events of source "app", timestamped with the Rig's clock.
void Rig::say(const std::string& text) { hub_.Publish(LogEvent{"app", appLogLine(env_.clock->wallMillis(), text)}); }

void Rig::activity(bool on) {
  if (env_.setActivity) env_.setActivity(on);
}

}  // namespace quarrow
