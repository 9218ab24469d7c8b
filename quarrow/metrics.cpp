/*
 * Turns native power, battery and thermal readings into Health records, builds Metrics samples
 * from pluggable reading functions, and runs periodic work on a Clock's timer. MetricsSampler
 * keeps each miner process's CPU seconds from the previous sample, so the miners' share in cores
 * is their growth divided by the elapsed seconds. Ticker re-arms its timer only after a tick
 * returns and holds its state weakly. HealthWatcher and MetricsWatcher each wrap one Ticker.
 */
#include "quarrow/metrics.h"

#include <algorithm>
#include <cmath>

#include "quarrow/glue_linux.h"
#include "quarrow/hub.h"
#include "quarrow/rig.h"
#include "quarrow/sysinfo.h"

namespace quarrow {

// Codes 1 and 2 both count as battery; a percent of 130 becomes 100, and any negative percent
// becomes -1.
Health healthFrom(int powerCode, int batteryPercent, int thermalState, int lowPower) {
  Health h;
  switch (powerCode) {
    case 0: h.power = "ac"; break;
    case 1:
    case 2: h.power = "battery"; break;
    default: h.power = "unknown"; break;
  }
  h.battery = batteryPercent < 0 ? -1 : std::min(batteryPercent, 100);
  static const char* const kThermal[] = {"nominal", "fair", "serious", "critical"};
  h.thermal = thermalState >= 0 && thermalState <= 3 ? kThermal[thermalState] : "unknown";
  h.lowPower = lowPower == 1;
  return h;
}

Health readHealth() {
  int percent = -1;
  int code = qdx_power(&percent);
  return healthFrom(code, percent, qdx_thermal_state(), qdx_low_power());
}

double roundTo(double value, int decimals) {
  double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// ---- Sampler ------------------------------------------------------------------

MetricsSampler::Sources MetricsSampler::nativeSources(std::function<std::vector<pid_t>()> minerPids) {
  Sources s;
  s.coreLoads = [] { return coreLoads(); };
  s.dieTemp = [] { return qdx_die_temp(); };
  s.cpuSeconds = [](pid_t pid) { return qdx_proc_cpu_seconds(static_cast<int>(pid)); };
  s.minerPids = std::move(minerPids);
  return s;
}

void MetricsSampler::start() {
  // The first reading is thrown away so that the loads of the first sample cover only the time
  // since start().
  if (src_.coreLoads) src_.coreLoads();
  previous_.clear();
}

Metrics MetricsSampler::sample(double dt) {
  Metrics m;
  std::vector<double> loads = src_.coreLoads ? src_.coreLoads() : std::vector<double>{};
  double temp = src_.dieTemp ? src_.dieTemp() : -1;

  double busy = 0;
  for (double load : loads) {
    m.cores.push_back(roundTo(load, 2));
    busy += load;
  }
  m.busy = roundTo(busy, 2);
  // The -1 for an unknown temperature is kept exact instead of rounded; 47.26 becomes 47.3.
  m.temp = temp == -1 ? -1 : roundTo(temp, 1);

  double miner = 0;
  std::map<pid_t, double> current;
  for (pid_t pid : src_.minerPids ? src_.minerPids() : std::vector<pid_t>{}) {
    double cpu = src_.cpuSeconds ? src_.cpuSeconds(pid) : -1;
    // An unreadable process is left out of current as well, so it has no baseline at the next
    // sample.
    if (cpu < 0) continue;
    current[pid] = cpu;
    auto prev = previous_.find(pid);
    // A process seen for the first time adds nothing; 10.0 then 13.0 CPU seconds over dt = 2 adds
    // 1.5 cores.
    if (prev != previous_.end() && dt > 0) miner += (cpu - prev->second) / dt;
  }
  // A smaller CPU time than before would give a negative share, shown as 0, and the share never
  // exceeds the total busy cores.
  m.miner = roundTo(std::max(std::min(miner, m.busy), 0.0), 2);
  previous_.swap(current);
  return m;
}

// ---- Watchers -----------------------------------------------------------------

Ticker::Ticker(std::shared_ptr<Clock> clock, std::chrono::milliseconds period, std::function<bool()> tick)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()), state_(std::make_shared<State>()) {
  state_->tick = std::move(tick);
  schedule(*clock_, period, state_);
}

Ticker::~Ticker() { stop(); }

void Ticker::stop() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->stopped = true;
}

// The timer holds the state weakly: a timer that fires after the Ticker has
// gone does nothing. It can only fire while the clock exists.
void Ticker::schedule(Clock& clock, std::chrono::milliseconds period, std::weak_ptr<State> weak) {
  // The tick runs under the state's mutex, which is why stop() waits for a tick under way; the
  // next timer is set only after the tick returns.
  clock.after(period, [&clock, period, weak] {
    auto state = weak.lock();
    if (!state) return;
    std::lock_guard<std::mutex> lock(state->mu);
    if (state->stopped) return;
    if (!state->tick()) {
      state->stopped = true;
      return;
    }
    schedule(clock, period, weak);
  });
}

HealthWatcher::HealthWatcher(Rig& rig, std::shared_ptr<Clock> clock)
    : ticker_(std::move(clock), kHealthEvery, [&rig] {
        if (rig.closed()) return false;
        rig.evaluate();
        return true;
      }) {}

MetricsWatcher::MetricsWatcher(Hub& hub, MetricsSampler::Sources sources, std::function<bool()> isClosed,
                               std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      sampler_(std::move(sources)),
      last_((sampler_.start(), clock_->now())),
      ticker_(clock_, kMetricsEvery, [this, &hub, isClosed = std::move(isClosed)] {
        if (isClosed && isClosed()) return false;
        auto now = clock_->now();
        // The first dt runs from construction, where last_ was read just after sampler_.start().
        double dt = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        hub.Publish(sampler_.sample(dt));
        return true;
      }) {}

MetricsWatcher::MetricsWatcher(Hub& hub, Rig& rig)
    : MetricsWatcher(hub, MetricsSampler::nativeSources([&rig] { return rig.minerPids(); }),
                     [&rig] { return rig.closed(); }) {}

}  // namespace quarrow
