// Health readings and the metrics watcher: pure rules with fakes, then the
// real readings of this machine with a child spinning one core.
#include "quarrow/metrics.h"

#include <signal.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "quarrow/hub.h"
#include "quarrow/procs.h"
#include "quarrow/procs_support.h"
#include "quarrow/rig.h"
#include "quarrow/rig_fakes.h"

using namespace quarrow;
using namespace std::chrono_literals;

namespace {

TEST(HealthFrom, MapsTheNativeCodes) {
  struct Case {
    int power, percent, thermal, low;
    Health want;
  } cases[] = {
      {0, -1, 0, 0, {"ac", -1, "nominal", false}},         // desktop without battery
      {1, 86, 1, 1, {"battery", 86, "fair", true}},
      {2, 100, 2, 0, {"battery", 100, "serious", false}},  // UPS counts as battery
      {0, 40, 3, 0, {"ac", 40, "critical", false}},
      {-1, -1, -1, 0, {"unknown", -1, "unknown", false}},
      {7, 130, 4, 2, {"unknown", 100, "unknown", false}},
  };
  for (const auto& c : cases) {
    Health h = healthFrom(c.power, c.percent, c.thermal, c.low);
    EXPECT_EQ(h, c.want) << c.power << " " << c.percent << " " << c.thermal << " " << c.low;
  }
}

TEST(RoundTo, HalvesGoAwayFromZero) {
  EXPECT_EQ(roundTo(0.125, 2), 0.13);
  EXPECT_EQ(roundTo(-0.125, 2), -0.13);
  EXPECT_EQ(roundTo(54.25, 1), 54.3);
  EXPECT_EQ(roundTo(7.894, 2), 7.89);
}

// Fake readings that the test changes between samples.
struct FakeMachine {
  std::vector<double> loads;
  double temp = -1;
  std::map<pid_t, double> cpu;  // absent pid: unreadable
  std::vector<pid_t> miners;

  MetricsSampler::Sources sources() {
    MetricsSampler::Sources s;
    s.coreLoads = [this] { return loads; };
    s.dieTemp = [this] { return temp; };
    s.cpuSeconds = [this](pid_t p) { return cpu.count(p) ? cpu[p] : -1.0; };
    s.minerPids = [this] { return miners; };
    return s;
  }
};

TEST(MetricsSampler, RoundsLoadsAndTemperature) {
  FakeMachine m;
  MetricsSampler sampler(m.sources());
  sampler.start();
  m.loads = {0.125, 0.334, 0.0049};
  m.temp = 54.25;
  Metrics r = sampler.sample(2.0);
  EXPECT_EQ(r.cores, (std::vector<double>{0.13, 0.33, 0.0}));
  EXPECT_EQ(r.busy, 0.46);  // the sum of the unrounded loads
  EXPECT_EQ(r.temp, 54.3);
  m.temp = -1;
  EXPECT_EQ(sampler.sample(2.0).temp, -1);
}

// A miner counts from its second sample; unreadable and new pids add nothing;
// the share never exceeds "busy".
TEST(MetricsSampler, MinerShareFromCpuTimeDeltas) {
  FakeMachine m;
  m.loads = {1.0, 1.0, 0.5};
  m.miners = {10, 11};
  m.cpu = {{10, 1.0}, {11, 5.0}};
  MetricsSampler sampler(m.sources());
  sampler.start();
  EXPECT_EQ(sampler.sample(2.0).miner, 0);  // first sight of both

  m.cpu = {{10, 3.0}, {11, 6.5}};
  EXPECT_EQ(sampler.sample(2.0).miner, 1.75);  // (2.0 + 1.5) / 2

  m.miners = {10, 12};  // 11 was restarted as 12
  m.cpu = {{10, 4.0}, {12, 0.1}};
  EXPECT_EQ(sampler.sample(2.0).miner, 0.5);

  m.miners = {10, 12, 13};  // 13 cannot be read
  m.cpu = {{10, 4.0}, {12, 0.9}};
  EXPECT_EQ(sampler.sample(0.0).miner, 0);  // no time passed

  m.cpu = {{10, 40.0}, {12, 0.9}};
  EXPECT_EQ(sampler.sample(2.0).miner, 2.5);  // 18 cores of CPU time, limited to busy

  m.loads = {};
  m.cpu = {{10, 39.0}, {12, 0.9}};  // a clock that went backwards gives no negative share
  EXPECT_EQ(sampler.sample(2.0).miner, 0);
}

// Ticks come from the clock: each advance by the period publishes one record
// over exactly that period; once closed, the watcher leaves no timer behind,
// so nothing can follow.
TEST(MetricsWatcher, PublishesEveryPeriodUntilClosed) {
  Hub hub;
  quarrow_test::EventLog events(hub);
  FakeMachine m;
  m.loads = {0.5, 0.25};
  m.miners = {10};
  m.cpu = {{10, 1.0}};
  std::atomic<bool> closed{false};
  auto clock = std::make_shared<quarrow_test::ManualClock>();
  MetricsWatcher watcher(hub, m.sources(), [&] { return closed.load(); }, clock);
  clock->advance(kMetricsEvery - 1ms);
  EXPECT_TRUE(events.ofType("metrics").empty());
  clock->advance(1ms);
  m.cpu = {{10, 2.0}};
  clock->advance(kMetricsEvery);  // one CPU-second over the 2 s: half a core
  m.cpu = {{10, 5.0}};
  clock->advance(kMetricsEvery);
  EXPECT_EQ(events.texts(), (std::vector<std::string>{
                                R"({"t":"metrics","cores":[0.5,0.25],"busy":0.75,"miner":0,"temp":-1})",
                                R"({"t":"metrics","cores":[0.5,0.25],"busy":0.75,"miner":0.5,"temp":-1})",
                                R"({"t":"metrics","cores":[0.5,0.25],"busy":0.75,"miner":0.75,"temp":-1})",
                            }));
  closed = true;
  clock->advance(kMetricsEvery);
  EXPECT_EQ(clock->pendingTimers(), 0u);
  EXPECT_EQ(events.ofType("metrics").size(), 3u);
}

TEST(HealthWatcher, PostsEvaluationsUntilTheRigCloses) {
  quarrow_test::becomeSubreaper();
  Hub hub;
  std::atomic<int> readings{0};
  RigEnv env;
  auto clock = std::make_shared<quarrow_test::ManualClock>();
  env.clock = clock;
  Rig rig(
      hub, [](const Config&) { return std::vector<Spec>{}; },
      [&] {
        ++readings;
        return Health{"ac", -1, "nominal", false};
      },
      env);
  EXPECT_EQ(readings.load(), 1);  // the reading at creation
  HealthWatcher watcher(rig, clock);
  for (int i = 1; i <= 3; ++i) {
    clock->advance(kHealthEvery);
    rig.flush();  // the evaluation posted by the tick has run
    EXPECT_EQ(readings.load(), 1 + i);
  }
  rig.Shutdown();
  clock->advance(kHealthEvery);
  rig.flush();
  EXPECT_EQ(readings.load(), 4);
  EXPECT_EQ(clock->pendingTimers(), 0u);  // the watcher has ended
}

// On this machine: a child that spins one core shows about one core's share.
TEST(MetricsOnThisMachine, SpinningChildUsesAboutOneCore) {
  quarrow_test::becomeSubreaper();
  std::string err;
  pid_t child = spawnClean({"/bin/sh", "-c", "while :; do :; done"}, 0, 1, 2, true, &err);
  ASSERT_GT(child, 0) << err;
  MetricsSampler sampler(MetricsSampler::nativeSources([child] { return std::vector<pid_t>{child}; }));
  sampler.start();
  auto last = std::chrono::steady_clock::now();
  auto dtSince = [&] {
    auto now = std::chrono::steady_clock::now();
    double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    return dt;
  };
  // The kernel's CPU-time clock of the child is the independent measure.
  clockid_t childClock;
  ASSERT_EQ(clock_getcpuclockid(child, &childClock), 0);
  auto childCpu = [&] {
    timespec ts{};
    clock_gettime(childClock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };
  std::this_thread::sleep_for(500ms);
  double before1 = childCpu();
  Metrics first = sampler.sample(dtSince());
  double after1 = childCpu();
  std::this_thread::sleep_for(1500ms);
  double before2 = childCpu();
  double dt = dtSince();
  Metrics second = sampler.sample(dt);
  double after2 = childCpu();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  // On an idle machine the child takes one core; on a loaded one less, but
  // the share must match what the kernel counted for it.
  double low = (before2 - after1) / dt, high = (after2 - before1) / dt;
  EXPECT_GE(second.miner, std::min(low, second.busy) - 0.03) << low << ".." << high;
  EXPECT_LE(second.miner, high + 0.03) << low << ".." << high;
  EXPECT_GT(second.miner, 0.0);  // what load leaves it, but something
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(second.cores.size(), static_cast<size_t>(cpus));
  EXPECT_EQ(first.miner, 0);
  EXPECT_LE(second.miner, 1.05);
  EXPECT_LE(second.miner, second.busy);
  EXPECT_LE(second.busy, static_cast<double>(cpus) + 0.01);
  for (double c : second.cores) {
    EXPECT_GE(c, 0.0);
    EXPECT_LE(c, 1.0);
  }
  EXPECT_TRUE(second.temp == -1 || (second.temp > 0 && second.temp < 130));
  quarrow_test::expectNoDescendants();
}

}  // namespace
