// Health and metrics watchers.
//
// The health watcher posts the Rig's evaluation every 5 s; the evaluation
// reads the health (readHealth). The metrics watcher publishes every 2 s the
// load of each logical CPU, their sum, the miners' share of the CPU (in cores,
// from the miners' process ids and their CPU time) and the die temperature.
// Both end at the first tick after the Rig is closed, or when destroyed. Their
// ticks come from an injectable Clock (rig.h) and run on its timer thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "quarrow/events.h"
#include "quarrow/rig.h"

namespace quarrow {

class Hub;

inline constexpr std::chrono::seconds kHealthEvery{5};
inline constexpr std::chrono::seconds kMetricsEvery{2};

// The Health record of the native readings: power code (0 mains, 1 battery,
// 2 UPS), battery percent, thermal state (0..3) and low-power flag.
Health healthFrom(int powerCode, int batteryPercent, int thermalState, int lowPower);
// The current health of this computer.
Health readHealth();

// Rounds to the given decimals, halves away from zero.
double roundTo(double value, int decimals);

// One metrics sample from pluggable readings.
class MetricsSampler {
 public:
  struct Sources {
    std::function<std::vector<double>()> coreLoads;  // busy fraction per CPU since the previous call
    std::function<double()> dieTemp;                 // degrees C, -1 unknown
    std::function<double(pid_t)> cpuSeconds;         // CPU time of a process, negative when unreadable
    std::function<std::vector<pid_t>()> minerPids;
  };
  // The native readings of this computer for the given miners.
  static Sources nativeSources(std::function<std::vector<pid_t>()> minerPids);

  explicit MetricsSampler(Sources sources) : src_(std::move(sources)) {}
  // Sets the starting point of the loads.
  void start();
  // The record for the dt seconds since the previous sample.
  Metrics sample(double dt);

 private:
  Sources src_;
  std::map<pid_t, double> previous_;
};

// Calls tick every period, on the clock's timer thread, until stop() or
// destruction, or until tick returns false. A null clock: a SystemClock of its
// own. stop() and the destructor wait for a tick under way.
class Ticker {
 public:
  Ticker(std::shared_ptr<Clock> clock, std::chrono::milliseconds period, std::function<bool()> tick);
  ~Ticker();
  void stop();

 private:
  struct State {
    std::mutex mu;
    bool stopped = false;
    std::function<bool()> tick;
  };
  static void schedule(Clock& clock, std::chrono::milliseconds period, std::weak_ptr<State> state);

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<State> state_;
};

// Posts rig.evaluate() every kHealthEvery while the Rig is open.
class HealthWatcher {
 public:
  explicit HealthWatcher(Rig& rig, std::shared_ptr<Clock> clock = nullptr);

 private:
  Ticker ticker_;
};

// Publishes a Metrics record every kMetricsEvery while isClosed() is false.
class MetricsWatcher {
 public:
  MetricsWatcher(Hub& hub, MetricsSampler::Sources sources, std::function<bool()> isClosed,
                 std::shared_ptr<Clock> clock = nullptr);
  // The production watcher: native readings, the Rig's miners.
  MetricsWatcher(Hub& hub, Rig& rig);

 private:
  std::shared_ptr<Clock> clock_;
  MetricsSampler sampler_;
  Clock::Time last_;
  Ticker ticker_;  // last: starts once the members above exist
};

}  // namespace quarrow
