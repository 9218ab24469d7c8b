// The Rig with real leashes running fake miners (shell scripts) and a clock
// moved by hand.
#include "quarrow/rig.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "quarrow/procs.h"
#include "quarrow/procs_support.h"
#include "quarrow/rig_fakes.h"

using namespace quarrow;
using namespace std::chrono_literals;
using nlohmann::json;
using quarrow_test::EventLog;
using quarrow_test::ManualClock;

namespace {

using StateRow = std::tuple<bool, std::string, std::vector<std::string>>;

class RigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quarrow_test::becomeSubreaper();
    ASSERT_TRUE(quarrow_test::haveLeashExe()) << "build the quarrow target: " << quarrow_test::leashExe();
    char tmpl[] = "/tmp/rig_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    rig.reset();
    quarrow_test::expectNoDescendants();
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  // A fake miner: a shell script in the test's folder.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  // True once a miner has printed a line holding text (a script says it is ready this way).
  bool sawLine(const std::string& text) {
    for (const auto& e : events->ofType("log"))
      if (e.value("line", "").find(text) != std::string::npos) return true;
    return false;
  }
  const std::string& dir() const { return dir_; }

  void makeRig(std::vector<Spec> specs, std::string leashExe = quarrow_test::leashExe(), std::string baseDir = "") {
    events = std::make_unique<EventLog>(hub);
    RigEnv env;
    env.baseDir = baseDir;
    env.clock = clock;
    env.leashExe = leashExe;
    env.setActivity = [this](bool on) {
      std::lock_guard<std::mutex> lock(mu_);
      activity_.push_back(on);
    };
    rig = std::make_unique<Rig>(
        hub, [specs](const Config&) { return specs; },
        [this] {
          std::lock_guard<std::mutex> lock(mu_);
          return health_;
        },
        env);
  }

  static Config settings(const std::string& miner = "CPU") {
    Config c;
    c.Symbol = "ABC";
    c.Address = "a1b2c3";
    c.WorkerName = "mac";
    c.Miner = miner;
    return c;
  }

  void setHealth(const std::string& power, const std::string& thermal) {
    std::lock_guard<std::mutex> lock(mu_);
    health_.power = power;
    health_.thermal = thermal;
  }
  void evaluateNow() {
    rig->evaluate();
    ASSERT_TRUE(rig->flush());
  }
  std::vector<bool> activity() {
    std::lock_guard<std::mutex> lock(mu_);
    return activity_;
  }
  bool waitRunning(const std::vector<std::string>& running) {
    return events->waitFor([&] { return rig->state().running == running; });
  }
  std::vector<StateRow> stateRows() {
    std::vector<StateRow> rows;
    for (const auto& s : events->ofType("state"))
      rows.emplace_back(s["mining"].get<bool>(), s["paused"].get<std::string>(),
                        s["running"].get<std::vector<std::string>>());
    return rows;
  }

  Hub hub;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<EventLog> events;
  std::unique_ptr<Rig> rig;

 private:
  std::string dir_;
  std::mutex mu_;
  Health health_{"ac", -1, "nominal", false};
  std::vector<bool> activity_;
};

Spec cpuSpec(const std::string& path) { return Spec{"cpu", path, {}}; }

TEST(PauseReason, HeatWinsOverBatteryAndSwitchesAreHonoured) {
  struct Case {
    const char* power;
    const char* thermal;
    std::optional<bool> onBattery, whenHot;
    const char* reason;
  } cases[] = {
      {"ac", "nominal", {}, {}, ""},
      {"ac", "fair", {}, {}, ""},
      {"ac", "serious", {}, {}, "thermal"},
      {"ac", "critical", {}, {}, "thermal"},
      {"battery", "critical", {}, {}, "thermal"},
      {"battery", "nominal", {}, {}, "battery"},
      {"battery", "serious", {}, false, "battery"},
      {"battery", "nominal", false, {}, ""},
      {"ac", "serious", {}, false, ""},
      {"unknown", "unknown", {}, {}, ""},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.PauseOnBattery = c.onBattery;
    cfg.PauseWhenHot = c.whenHot;
    EXPECT_EQ(pauseReason(Health{c.power, 50, c.thermal, false}, cfg), c.reason) << c.power << " " << c.thermal;
  }
}

TEST(AppLogLine, StampsLocalTimeWithMilliseconds) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(appLogLine(1700000000123, "Mining stopped."), "[2023-11-14 22:13:20.123]  quarrow  Mining stopped.");
}

TEST_F(RigTest, StartIsRefusedBeforeAnythingIsPosted) {
  makeRig({cpuSpec(file("absent"))});
  EXPECT_EQ(rig->Start(Config{}), "Pick a coin first, then press Start.");
  EXPECT_EQ(rig->Start(settings()), "The CPU miner is missing from the app. Download Quarrow again.");
  ASSERT_TRUE(rig->flush());
  EXPECT_TRUE(events->all().empty());
  EXPECT_FALSE(rig->state().mining);
}

TEST_F(RigTest, StopWhenIdlePublishesTheStateAndSaysNothing) {
  makeRig({});
  rig->Stop();
  ASSERT_TRUE(rig->flush());
  EXPECT_EQ(events->texts(), std::vector<std::string>{R"({"t":"state","mining":false,"paused":"","running":[],"since":0,"miner":"","threads":0,"error":""})"});
}

// Output of a child: every line is logged under its source and parsed; the
// pid line is swallowed and recorded (one that does not parse is swallowed
// and ignored, and so is a later one that the leash did not write); a line
// past the line cut ends in "…", and a rejected share's reason cut with it
// too; a last line without a line feed is still logged before the exit is
// handled.
TEST_F(RigTest, PumpLogsParsesAndRecordsTheMinerPid) {
  std::string flag = file("go");
  const std::string rejected = "[2026-12-14 14:00:14.000]  net      rejected (0/1) diff 2M \"";
  std::string miner = script("talk", "echo 'qdx-leash-miner-pid: junk'\n"
                                     "echo 'qdx-leash-miner-pid: 1'\n"
                                     "echo 'speed 10s/60s/15m 1.5 2.0 n/a H/s max 3.0 H/s'\n"
                                     "printf 'a\\tb\\r\\n'\n"
                                     "printf '%s%s\" (51 ms)\\n' '" + rejected + "' \"$(printf '%05000d' 0)\"\n"
                                     "while [ ! -e '" + flag + "' ]; do sleep 0.02; done\n"
                                     "printf 'last words'\n");
  makeRig({cpuSpec(miner)});
  ASSERT_EQ(rig->Start(settings()), "");
  ASSERT_TRUE(events->waitFor([&] { return rig->minerPids().size() == 1; }));
  ASSERT_TRUE(events->waitFor([&] { return events->ofType("hashrate").size() == 1; }));
  pid_t minerPid = rig->minerPids()[0];
  auto leashes = rig->leashPids();
  ASSERT_EQ(leashes.size(), 1u);
  std::ifstream stat("/proc/" + std::to_string(minerPid) + "/stat");
  std::string statLine;
  std::getline(stat, statLine);
  int ppid = 0;
  sscanf(statLine.c_str() + statLine.rfind(')') + 1, " %*c %d", &ppid);
  EXPECT_EQ(ppid, leashes[0]) << "the recorded pid is the leash's miner";

  std::ofstream(flag) << "";
  std::string exitLine = rig_text::stoppedByItself("cpu", "it exited", 3);
  ASSERT_TRUE(events->waitFor([&] { return events->countSaid(exitLine) == 1; }));
  ASSERT_TRUE(rig->flush());

  std::vector<std::string> lines;
  for (const auto& e : events->all()) {
    if (e["t"] == "log" && e["src"] == "cpu") lines.push_back(e["line"]);
    if (e["t"] == "log" && e["src"] == "app") lines.push_back("app");
  }
  // The line and its reason go as a page draws them: 399 characters and "…",
  // the reason 199 and "…" (the pump's own bound, 4000 bytes, lies beyond).
  const std::string ellipsis = "\xE2\x80\xA6";
  EXPECT_EQ(lines, (std::vector<std::string>{"speed 10s/60s/15m 1.5 2.0 n/a H/s max 3.0 H/s", "a b",
                                             rejected + std::string(399 - rejected.size(), '0') + ellipsis,
                                             "last words", "app"}));
  auto shares = events->ofType("share");
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0]["reason"], std::string(199, '0') + ellipsis);
  EXPECT_FALSE(shares[0].contains("ms"));
  auto rates = events->ofType("hashrate");
  ASSERT_EQ(rates.size(), 1u);
  EXPECT_EQ(rates[0]["src"], "cpu");
  EXPECT_EQ(rates[0]["now"], 1.5);
  EXPECT_EQ(rates[0]["max"], 3.0);
  EXPECT_TRUE(rig->minerPids().empty());
  rig->Stop();
  ASSERT_TRUE(rig->flush());
}

TEST_F(RigTest, RelativeMinerPathsAreJoinedToTheBaseFolder) {
  script("rel", "echo from the base folder\nexec sleep 30\n");
  makeRig({cpuSpec("rel")}, quarrow_test::leashExe(), dir());
  ASSERT_EQ(rig->Start(settings()), "");
  ASSERT_TRUE(events->waitFor([&] {
    for (const auto& e : events->ofType("log"))
      if (e["line"] == "from the base folder") return true;
    return false;
  }));
  rig->Stop();
  ASSERT_TRUE(rig->flush());
}

TEST_F(RigTest, BatteryPausesAndResumesAtOnce) {
  makeRig({cpuSpec(script("long", "exec sleep 30\n"))});
  ASSERT_EQ(rig->Start(settings()), "");
  ASSERT_TRUE(waitRunning({"cpu"}));
  EXPECT_NE(rig->state().since, 0);

  setHealth("battery", "nominal");
  evaluateNow();
  EXPECT_TRUE(events->waitFor([&] { return rig->leashPids().empty(); }));
  EXPECT_EQ(rig->health().power, "battery");
  setHealth("ac", "nominal");
  evaluateNow();
  EXPECT_EQ(rig->state().running, std::vector<std::string>{"cpu"});
  rig->Stop();
  ASSERT_TRUE(rig->flush());

  EXPECT_EQ(events->said(), (std::vector<std::string>{rig_text::kPauseBattery, rig_text::kResume, rig_text::kStopped}));
  EXPECT_EQ(stateRows(), (std::vector<StateRow>{{true, "", {"cpu"}},
                                                {true, "battery", {}},
                                                {true, "", {"cpu"}},
                                                {false, "", {}}}));
  auto all = events->all();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0]["t"], "reset");
  EXPECT_EQ(events->ofType("health").size(), 2u);  // battery, then ac again
  EXPECT_EQ(activity(), (std::vector<bool>{true, false}));
  EXPECT_EQ(rig->state().since, 0);
}

TEST_F(RigTest, StartOnBatteryPausesAndStartsNothing) {
  setHealth("battery", "nominal");
  makeRig({cpuSpec(script("long", "exec sleep 30\n"))});
  ASSERT_EQ(rig->Start(settings()), "");
  ASSERT_TRUE(rig->flush());
  ASSERT_EQ(rig->Start(settings()), "");  // again, still on battery
  ASSERT_TRUE(rig->flush());
  EXPECT_TRUE(events->waitFor([&] { return rig->leashPids().empty(); }));
  EXPECT_EQ(events->countSaid(rig_text::kPauseBattery), 2u);
  EXPECT_EQ(stateRows(), (std::vector<StateRow>{{true, "battery", {}}, {true, "battery", {}}}));
  EXPECT_EQ(events->ofType("reset").size(), 1u);
}

// A thermal pause ends only after 60 s of unbroken calm; a hot reading in
// between starts the count again; "fair" counts as calm; a switch of reason
// while paused is announced.
TEST_F(RigTest, ThermalPauseWaitsForSixtySecondsOfCalm) {
  setHealth("ac", "serious");
  makeRig({cpuSpec(script("long", "exec sleep 30\n"))});
  ASSERT_EQ(rig->Start(settings()), "");
  ASSERT_TRUE(rig->flush());
  EXPECT_EQ(rig->state().paused, "thermal");

  setHealth("ac", "nominal");
  evaluateNow();  // calm from here
  clock->advance(30s);
  evaluateNow();
  setHealth("ac", "critical");
  evaluateNow();  // hot again: the count starts over
  setHealth("ac", "nominal");
  evaluateNow();  // calm from here
  clock->advance(59s);
  evaluateNow();
  EXPECT_EQ(rig->state().paused, "thermal");
  EXPECT_TRUE(events->waitFor([&] { return rig->leashPids().empty(); }));

  setHealth("battery", "nominal");  // the reason switches while paused
  evaluateNow();
  EXPECT_EQ(rig->state().paused, "battery");
  setHealth("ac", "serious");
  evaluateNow();
  setHealth("ac", "fair");
  evaluateNow();
  clock->advance(60s);
  evaluateNow();
  EXPECT_EQ(rig->state().paused, "");
  ASSERT_TRUE(waitRunning({"cpu"}));

  EXPECT_EQ(events->said(), (std::vector<std::string>{rig_text::kPauseHot, rig_text::kPauseBattery,
                                                      rig_text::kPauseHot, rig_text::kResume}));
  rig->Stop();
  ASSERT_TRUE(rig->flush());
}

TEST_F(RigTest, GivesUpOnTheSixthQuickExit) {
  makeRig({cpuSpec(script("dies", "echo dying\nexit 1\n"))});
  ASSERT_EQ(rig->Start(settings()), "");
  std::string restarting = rig_text::stoppedByItself("cpu", "exit status 1", 3);
  EXPECT_EQ(restarting, "The CPU miner stopped by itself (exit status 1). Starting it again in 3 seconds.");
  for (size_t k = 1; k <= 5; ++k) {
    ASSERT_TRUE(events->waitFor([&] { return events->countSaid(restarting) == k; })) << k;
    ASSERT_TRUE(rig->flush());
    clock->advance(3s);
  }
  std::string gaveUp = rig_text::gaveUp("cpu", 6);
  EXPECT_EQ(gaveUp,
            "The CPU miner stopped 6 times in a row, so mining was switched off. Open the log to see why, then press "
            "Start to try again.");
  ASSERT_TRUE(events->waitFor([&] { return events->countSaid(gaveUp) == 1; }));
  ASSERT_TRUE(rig->flush());
  EXPECT_EQ(events->countSaid(restarting), 5u);
  State s = rig->state();
  EXPECT_FALSE(s.mining);
  EXPECT_EQ(s.error, gaveUp);
  EXPECT_EQ(activity(), (std::vector<bool>{true, false}));
  clock->advance(3s);  // nothing left to restart
  ASSERT_TRUE(rig->flush());
  EXPECT_TRUE(events->waitFor([&] { return rig->leashPids().empty(); }));
}

// A run of more than 60 s restores the full allowance: two quick exits, one
// long run, then six more quick exits before the give-up (count 6 again).
TEST_F(RigTest, LongRunResetsTheRestartCount) {
  std::string hold = file("hold");
  makeRig({cpuSpec(script("flaky", "while [ -e '" + hold + "' ]; do sleep 0.02; done\nexit 1\n"))});
  ASSERT_EQ(rig->Start(settings()), "");
  std::string restarting = rig_text::stoppedByItself("cpu", "exit status 1", 3);
  auto exits = [&](size_t k) {
    return events->waitFor([&] { return events->countSaid(restarting) == k; }) && rig->flush();
  };
  ASSERT_TRUE(exits(1));
  clock->advance(3s);
  ASSERT_TRUE(exits(2));
  std::ofstream(hold) << "";
  clock->advance(3s);
  ASSERT_TRUE(waitRunning({"cpu"}));
  clock->advance(61s);
  unlink(hold.c_str());
  ASSERT_TRUE(exits(3));  // count back to 1
  for (size_t k = 4; k <= 7; ++k) {
    clock->advance(3s);
    ASSERT_TRUE(exits(k)) << k;
  }
  EXPECT_EQ(events->said().size(), 7u);
  clock->advance(3s);
  ASSERT_TRUE(events->waitFor([&] { return events->countSaid(rig_text::gaveUp("cpu", 6)) == 1; }));
}

TEST_F(RigTest, StopDuringTheRestartDelayCancelsTheRestart) {
  makeRig({cpuSpec(script("dies", "exit 1\n"))});
  ASSERT_EQ(rig->Start(settings()), "");
  ASSERT_TRUE(events->waitFor([&] { return events->said().size() == 1; }));
  ASSERT_TRUE(rig->flush());
  rig->Stop();
  ASSERT_TRUE(rig->flush());
  clock->advance(3s);
  ASSERT_TRUE(rig->flush());
  EXPECT_TRUE(events->waitFor([&] { return rig->leashPids().empty(); }));
  EXPECT_EQ(events->said().back(), rig_text::kStopped);
  EXPECT_EQ(std::get<0>(stateRows().back()), false);
  EXPECT_EQ(stateRows().size(), 3u);  // started, stopped by itself, stopped
}

// Start while mining with both miners: both stop (one state with nothing
// running), both start again; no reset, the backlog stays.
TEST_F(RigTest, RestartWhileMiningKeepsTheBacklog) {
  std::string body = "echo started\nexec sleep 30\n";
  makeRig({Spec{"cpu", script("c", body), {}}, Spec{"gpu", script("g", body), {}}});
  ASSERT_EQ(rig->Start(settings("BOTH")), "");
  ASSERT_TRUE(waitRunning({"cpu", "gpu"}));
  ASSERT_TRUE(events->waitFor([&] { return events->ofType("log").size() == 2; }));
  int64_t since = rig->state().since;
  clock->advance(10s);
  ASSERT_EQ(rig->Start(settings("both")), "");
  ASSERT_TRUE(rig->flush());
  ASSERT_TRUE(waitRunning({"cpu", "gpu"}));

  EXPECT_EQ(events->ofType("reset").size(), 1u);
  EXPECT_EQ(stateRows(), (std::vector<StateRow>{{true, "", {"cpu", "gpu"}},
                                                {true, "", {}},
                                                {true, "", {"cpu", "gpu"}}}));
  EXPECT_EQ(rig->state().since, since);
  EXPECT_EQ(rig->state().miner, "BOTH");
  auto sub = hub.subscribe();
  EXPECT_GE(sub.backlog.size(), 2u);
  sub.unsubscribe();
  rig->Stop();
  ASSERT_TRUE(rig->flush());
}

TEST_F(RigTest, LeashThatCannotStartSwitchesMiningOff) {
  makeRig({cpuSpec(script("long", "exec sleep 30\n"))}, "/nonexistent/quarrow");
  ASSERT_EQ(rig->Start(settings()), "");
  ASSERT_TRUE(rig->flush());
  std::string sentence = rig_text::couldNotStart("cpu");
  EXPECT_EQ(sentence, "The CPU miner could not be started. Download Quarrow again if this keeps happening.");
  EXPECT_EQ(events->said(),
            std::vector<std::string>{sentence + " (/nonexistent/quarrow: No such file or directory)"});
  State s = rig->state();
  EXPECT_FALSE(s.mining);
  EXPECT_EQ(s.error, sentence);
  EXPECT_EQ(activity(), (std::vector<bool>{true, false}));
}

// The leash kills a miner that ignores TERM after its 3 s; the stop command
// waits for that and no longer.
// A leash killed outright: its miner dies with it, a helper the miner left
// behind (holding the output pipe) is ended with the group, and the Rig sees the
// end and applies its restart rule.
TEST_F(RigTest, LeashKilledOutrightIsSeenAndLeavesNothingBehind) {
  makeRig({cpuSpec(script("forks", "sleep 30 &\necho armed\nexec sleep 30\n"))});
  ASSERT_EQ(rig->Start(settings()), "");
  ASSERT_TRUE(events->waitFor([&] { return rig->minerPids().size() == 1 && sawLine("armed"); }));
  pid_t miner = rig->minerPids()[0];
  kill(rig->leashPids()[0], SIGKILL);
  std::string restarting = rig_text::stoppedByItself("cpu", "killed by signal 9 (Killed)", 3);
  ASSERT_TRUE(events->waitFor([&] { return events->countSaid(restarting) == 1; }));
  EXPECT_TRUE(quarrow_test::waitGone(miner, 10000ms));
  EXPECT_TRUE(rig->leashPids().empty());
  rig->Stop();
  ASSERT_TRUE(rig->flush());
}

// A miner ended by a signal is said to be so by the signal's name (its leash
// exits 255 either way); a signal line that the miner printed itself, with
// output after it, is swallowed and changes nothing.
TEST_F(RigTest, MinerEndedBySignalIsNamed) {
  const struct {
    const char* body;
    const char* reason;
  } cases[] = {
      {"echo going\nkill -USR1 $$\n", "killed by signal 10 (User defined signal 1)"},
      {"echo 'qdx-leash-miner-signal:9'\necho going\nexit 255\n", "exit status 255"},
  };
  for (const auto& c : cases) {
    rig.reset();
    makeRig({cpuSpec(script("dies", c.body))});
    ASSERT_EQ(rig->Start(settings()), "");
    const std::string said = rig_text::stoppedByItself("cpu", c.reason, 3);
    ASSERT_TRUE(events->waitFor([&] { return events->said().size() == 1; }));
    EXPECT_EQ(events->said()[0], said);
    std::vector<std::string> lines;
    for (const auto& e : events->ofType("log"))
      if (e["src"] == "cpu") lines.push_back(e["line"]);
    EXPECT_EQ(lines, std::vector<std::string>{"going"});
    rig->Stop();
    ASSERT_TRUE(rig->flush());
  }
  EXPECT_EQ(rig_text::stoppedByItself("cpu", "killed by signal 10 (User defined signal 1)", 3),
            "The CPU miner was ended by signal 10 (User defined signal 1). Starting it again in 3 seconds.");
  EXPECT_EQ(rig_text::stoppedByItself("gpu", "exit status 255", 3),
            "The GPU miner stopped by itself (exit status 255). Starting it again in 3 seconds.");
}

// Share totals are the run's: a miner killed and started again by the Rig
// counts from 0 in its new process, and so does one started again by a start
// while mining; their totals add to the earlier processes'. A start after
// Stop is a new run and counts from 0. The same for the GPU miner's status
// line totals.
TEST_F(RigTest, ShareTotalsAddUpOverTheRun) {
  // Each stand-in prints its first process's shares once, and one accepted
  // share in every later process.
  auto standIn = [&](const std::string& name, const std::string& first, const std::string& later) {
    const std::string ran = file(name + "-ran");
    return script(name, "if [ -e '" + ran + "' ]; then\n" + later + "else\ntouch '" + ran + "'\n" + first +
                            "fi\necho done\nexec sleep 30\n");
  };
  std::string cpu = standIn("cpu",
                            "echo '[2026-12-14 14:00:12.000]  net      accepted (1/0) diff 120001 (45 ms)'\n"
                            "echo '[2026-12-14 14:00:13.000]  net      accepted (2/0) diff 120001 (45 ms)'\n"
                            "echo '[2026-12-14 14:00:14.000]  net      accepted (3/0) diff 120001 (45 ms)'\n"
                            "echo '[2026-12-14 14:00:15.000]  net      accepted (4/0) diff 120001 (45 ms)'\n"
                            "echo '[2026-12-14 14:00:16.000]  net      rejected (4/1) diff 120001 \"Low difficulty "
                            "share\" (51 ms)'\n"
                            "echo '[2026-12-14 14:00:17.000]  net      accepted (5/1) diff 120001 (45 ms)'\n",
                            "echo '[2026-12-14 14:01:00.000]  net      accepted (1/0) diff 120001 (45 ms)'\n");
  std::string gpu = standIn("gpu", "echo ' m 20:34:39          0:11 A5:R1 36.12 Kh - cl0 36.12'\n",
                            "echo ' m 20:35:39          0:01 A1 36.12 Kh - cl0 36.12'\n");
  makeRig({Spec{"cpu", cpu, {}}, Spec{"gpu", gpu, {}}});
  using Totals = std::vector<std::pair<int64_t, int64_t>>;
  auto totals = [&](const std::string& src) {
    Totals out;
    for (const auto& e : events->ofType("share"))
      if (e["src"] == src) out.emplace_back(e["accepted"].get<int64_t>(), e["rejected"].get<int64_t>());
    return out;
  };
  auto reach = [&](size_t cpuCount, size_t gpuCount) {
    return events->waitFor([&] { return totals("cpu").size() == cpuCount && totals("gpu").size() == gpuCount; });
  };
  auto doneLines = [&] {
    size_t n = 0;
    for (const auto& e : events->ofType("log")) n += e["line"] == "done";
    return n;
  };

  ASSERT_EQ(rig->Start(settings("BOTH")), "");
  ASSERT_TRUE(reach(6, 1));
  ASSERT_TRUE(events->waitFor([&] { return rig->minerPids().size() == 2 && doneLines() == 2; }));
  for (pid_t miner : rig->minerPids()) kill(miner, SIGKILL);
  ASSERT_TRUE(events->waitFor([&] { return events->said().size() == 2; }));
  for (const char* src : {"cpu", "gpu"})
    EXPECT_EQ(events->countSaid(rig_text::stoppedByItself(src, "killed by signal 9 (Killed)", 3)), 1u) << src;
  ASSERT_TRUE(rig->flush());
  clock->advance(3s);
  ASSERT_TRUE(reach(7, 2));
  ASSERT_TRUE(events->waitFor([&] { return doneLines() == 4; }));

  ASSERT_EQ(rig->Start(settings("BOTH")), "");  // while mining: the same run
  ASSERT_TRUE(reach(8, 3));
  ASSERT_TRUE(events->waitFor([&] { return doneLines() == 6; }));

  rig->Stop();
  ASSERT_EQ(rig->Start(settings("BOTH")), "");  // a new run
  ASSERT_TRUE(reach(9, 4));
  rig->Stop();
  ASSERT_TRUE(rig->flush());

  EXPECT_EQ(totals("cpu"), (Totals{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {1, 0}}));
  EXPECT_EQ(totals("gpu"), (Totals{{5, 1}, {6, 1}, {7, 1}, {1, 0}}));
  EXPECT_EQ(events->ofType("reset").size(), 2u);
}

TEST_F(RigTest, StopOutlastsAMinerThatIgnoresTerm) {
  makeRig({cpuSpec(script("stubborn", "trap '' TERM\necho armed\nexec sleep 30\n"))});
  ASSERT_EQ(rig->Start(settings()), "");
  ASSERT_TRUE(events->waitFor([&] { return rig->minerPids().size() == 1 && sawLine("armed"); }));
  pid_t miner = rig->minerPids()[0];
  auto t0 = std::chrono::steady_clock::now();
  rig->Stop();
  ASSERT_TRUE(rig->flush());
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 2800ms);
  // Not the miner's own 30 s.
  EXPECT_LT(took, 15000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(quarrow_test::waitGone(miner, 10000ms));
}

TEST_F(RigTest, ShutdownEndsStubbornMinersWithinTheQuitWait) {
  makeRig({cpuSpec(script("stubborn", "trap '' TERM\necho armed\nexec sleep 30\n"))});
  ASSERT_EQ(rig->Start(settings()), "");
  ASSERT_TRUE(events->waitFor([&] { return rig->minerPids().size() == 1 && sawLine("armed"); }));
  pid_t miner = rig->minerPids()[0];
  auto t0 = std::chrono::steady_clock::now();
  rig->Shutdown();
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 1400ms);
  // The quit wait, not Stop's grace: the two tell apart however long the
  // machine's load makes the wait overrun (1.1 s seen at a load of 50).
  EXPECT_LT(took, kStopGrace) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(quarrow_test::waitGone(miner, 10000ms));
  // The run's end went out first, for the pages still open.
  const auto states = events->ofType("state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().dump(),
            R"({"error":"","miner":"CPU","mining":false,"paused":"","running":[],"since":0,"t":"state","threads":0})");
  EXPECT_FALSE(rig->state().mining);
  const size_t published = events->all().size();
  rig->Shutdown();  // acts once
  EXPECT_EQ(events->all().size(), published);
  EXPECT_TRUE(rig->closed());
  EXPECT_EQ(rig->Start(settings()), "");  // accepted, but nothing is posted
  EXPECT_FALSE(rig->flush());
  EXPECT_EQ(activity().back(), false);
}

}  // namespace
