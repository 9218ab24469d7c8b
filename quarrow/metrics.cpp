#include "quarrow/metrics.h"

#include <algorithm>
#include <cmath>

#include "quarrow/glue_linux.h"
#include "quarrow/hub.h"
#include "quarrow/rig.h"
#include "quarrow/sysinfo.h"

namespace quarrow {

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
  m.temp = temp == -1 ? -1 : roundTo(temp, 1);

  double miner = 0;
  std::map<pid_t, double> current;
  for (pid_t pid : src_.minerPids ? src_.minerPids() : std::vector<pid_t>{}) {
    double cpu = src_.cpuSeconds ? src_.cpuSeconds(pid) : -1;
    if (cpu < 0) continue;
    current[pid] = cpu;
    auto prev = previous_.find(pid);
    if (prev != previous_.end() && dt > 0) miner += (cpu - prev->second) / dt;
  }
  m.miner = roundTo(std::max(std::min(miner, m.busy), 0.0), 2);
  previous_.swap(current);
  return m;
}

// ---- Watchers -----------------------------------------------------------------

Ticker::Ticker(std::chrono::milliseconds period, std::function<bool()> tick)
    : thread_([this, period, tick = std::move(tick)] {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
          if (cv_.wait_for(lock, period, [this] { return stop_; })) return;
          lock.unlock();
          bool more = tick();
          lock.lock();
          if (!more) return;
        }
      }) {}

Ticker::~Ticker() {
  stop();
  thread_.join();
}

void Ticker::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
}

HealthWatcher::HealthWatcher(Rig& rig, std::chrono::milliseconds period)
    : ticker_(period, [&rig] {
        if (rig.closed()) return false;
        rig.evaluate();
        return true;
      }) {}

MetricsWatcher::MetricsWatcher(Hub& hub, MetricsSampler::Sources sources, std::function<bool()> isClosed,
                               std::chrono::milliseconds period)
    : sampler_(std::move(sources)),
      last_((sampler_.start(), std::chrono::steady_clock::now())),
      ticker_(period, [this, &hub, isClosed = std::move(isClosed)] {
        if (isClosed && isClosed()) return false;
        auto now = std::chrono::steady_clock::now();
        double dt = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        hub.Publish(sampler_.sample(dt));
        return true;
      }) {}

MetricsWatcher::MetricsWatcher(Hub& hub, Rig& rig, std::chrono::milliseconds period)
    : MetricsWatcher(hub, MetricsSampler::nativeSources([&rig] { return rig.minerPids(); }), [&rig] { return rig.closed(); }, period) {}

}  // namespace quarrow
