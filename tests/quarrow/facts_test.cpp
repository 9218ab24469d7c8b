#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "quarrow/hub.h"
#include "quarrow/parse.h"

namespace quarrow {
namespace {

using nlohmann::json;

constexpr int64_t kT0 = 1765900000000;  // ms since 1970

// A hub that keeps facts on a hand-moved clock, fed line by line the way an
// output pump feeds it.
struct Feed {
  Hub hub;
  int64_t now = kT0;
  std::map<std::string, lineParser> parsers;
  Feed() {
    hub.keepFacts([this] { return now; });
  }
  void line(const std::string& src, const std::string& raw) {
    const std::string text = cleanLine(raw);
    if (text.empty()) return;
    auto it = parsers.try_emplace(src, src).first;
    std::vector<Event> events{LogEvent{src, text}};
    for (Event& e : it->second.Parse(text)) events.push_back(std::move(e));
    hub.Publish(events);
  }
  // The lines of a fixture up to and including the first that contains last.
  void fixture(const std::string& src, const std::string& file, const std::string& last, int64_t stepMs) {
    std::ifstream in(std::string(QS_SOURCE_DIR) + "/tests/quarrow/fixtures/" + file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    for (std::string l; std::getline(in, l);) {
      line(src, l);
      now += stepMs;
      if (l.find(last) != std::string::npos) return;
    }
    FAIL() << last << " not in " << file;
  }
  // The "miner" records a new subscriber gets, by source.
  std::map<std::string, json> late() {
    auto sub = hub.subscribe();
    std::map<std::string, json> out;
    for (const auto& text : sub.facts) {
      json j = json::parse(text);
      EXPECT_EQ(j["t"], "miner");
      out[j["src"]] = j;
    }
    sub.unsubscribe();
    return out;
  }
};

const char* kSpeed = "[2026-12-14 14:01:00.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s";

// Both miners past the 200-line backlog: the login, READY, the DAG and the
// shares have scrolled out, the facts have not.
TEST(Facts, LateSubscriberGetsWhatTheLinesSaid) {
  Feed f;
  f.fixture("cpu", "corvex_output.txt", "max 1.30 MH/s", 1000);
  f.fixture("gpu", "vashmore_output.txt", "A3:R1", 1000);
  const int64_t lastShareAt = f.now - 1000;
  for (int i = 0; i < 230; ++i) {
    f.line("cpu", kSpeed);
    f.now += 2000;
  }
  auto sub = f.hub.subscribe();
  for (const auto& text : sub.backlog) EXPECT_EQ(json::parse(text)["line"], kSpeed);
  sub.unsubscribe();

  auto facts = f.late();
  ASSERT_EQ(facts.size(), 2u);
  const json& cpu = facts["cpu"];
  EXPECT_EQ(cpu["net"], "online");
  EXPECT_EQ(cpu["detail"], "127.0.0.1:3333");
  EXPECT_EQ(cpu["pool"], "127.0.0.1:3333");
  EXPECT_EQ(cpu["threads"], 8);
  EXPECT_EQ(cpu["prepSince"], 0);
  EXPECT_EQ(cpu["prepTook"], 1520);
  EXPECT_EQ(cpu["accepted"], 5);
  EXPECT_EQ(cpu["rejected"], 1);
  EXPECT_EQ(cpu["rejectAt"], "14:00:14");
  EXPECT_EQ(cpu["rejectReason"], "Low difficulty share");
  EXPECT_EQ(cpu["shareOk"], true);
  EXPECT_EQ(cpu["shareDiff"], 120001);
  EXPECT_EQ(cpu["shareMs"], 40);
  EXPECT_EQ(cpu["now"], 1234.5);
  EXPECT_EQ(cpu["avg60"], 1220);
  EXPECT_EQ(cpu["max"], 1301.2);
  EXPECT_EQ(cpu["rateKnown"], true);
  EXPECT_EQ(cpu["lastError"], "");
  EXPECT_EQ(cpu["exited"], false);
  // Every rate above 0 of the run: 1234.5 and 1.23 MH/s from the fixture, then 230 more.
  EXPECT_EQ(cpu["rateCount"], 232);
  EXPECT_DOUBLE_EQ(cpu["rateSum"].get<double>(), 1234.5 * 231 + 1230000);
  // 3 rates of the fixture (the first "n/a") and 230; the shares in order.
  ASSERT_EQ(cpu["samples"].size(), 233u);
  EXPECT_TRUE(cpu["samples"][0][1].is_null());
  EXPECT_EQ(cpu["samples"][1][1], 1234.5);
  EXPECT_EQ(cpu["samples"][232][0], f.now - 2000);
  // Each second's shares, as the totals counted them (the fixture's lines
  // come a second apart; its first share line counts 3).
  std::vector<std::pair<int64_t, int64_t>> counts;
  for (const auto& s : cpu["shares"]) counts.emplace_back(s[1], s[2]);
  EXPECT_EQ(counts, (std::vector<std::pair<int64_t, int64_t>>{{3, 0}, {1, 0}, {0, 1}, {1, 0}}));
  EXPECT_FALSE(cpu.contains("bench"));

  const json& gpu = facts["gpu"];
  EXPECT_EQ(gpu["net"], "online");
  EXPECT_EQ(gpu["detail"], "127.0.0.1:44989");
  EXPECT_EQ(gpu["prepSince"], 0);
  EXPECT_EQ(gpu["prepTook"], 393363);
  EXPECT_EQ(gpu["accepted"], 3);
  EXPECT_EQ(gpu["rejected"], 1);
  EXPECT_EQ(gpu["rejectAt"], "20:34:37");
  EXPECT_EQ(gpu["rejectReason"], "Low difficulty share");
  EXPECT_EQ(gpu["now"], 26620);
  EXPECT_EQ(gpu["lastRate"], 26620);
  EXPECT_EQ(gpu["lastRateAt"], lastShareAt);
  // The last share is the slow answer on the line before the status line.
  EXPECT_EQ(gpu["shareAt"], lastShareAt - 1000);
  EXPECT_EQ(gpu["shareMs"], 1198);

  // 15 minutes on, only the chart's span is kept.
  f.now += 15 * 60 * 1000 - 3000;
  f.line("cpu", kSpeed);
  facts = f.late();
  EXPECT_EQ(facts["cpu"]["shares"].size(), 0u);
  EXPECT_EQ(facts["cpu"]["samples"].size(), 2u);
  EXPECT_EQ(facts["gpu"]["samples"].size(), 0u);
  EXPECT_EQ(facts["cpu"]["accepted"], 5);

  // A miner that prints rates many times a second: the newest 900 are kept.
  for (int i = 0; i < 1000; ++i) {
    f.now += 10;
    f.line("cpu", kSpeed);
  }
  const json cpu2 = f.late()["cpu"];
  ASSERT_EQ(cpu2["samples"].size(), 900u);
  EXPECT_EQ(cpu2["samples"][899][0], f.now);
  EXPECT_EQ(cpu2["samples"][0][0], f.now - 899 * 10);
}

// Live: a line that changes a miner marks it for every reader; a line that
// says nothing new does not. A fresh start forgets everything.
TEST(Facts, LiveRecordFollowsTheLineAndResetForgets) {
  Feed f;
  auto sub = f.hub.subscribe();
  f.line("cpu", "[2026-12-14 14:00:14.000]  net      rejected (4/1) diff 2M \"Low difficulty share\" (51 ms)");
  auto got = sub.queue->take();
  EXPECT_EQ(got.miners, std::vector<std::string>{"cpu"});
  std::vector<std::string> types;
  for (const auto& m : got.messages) types.push_back(json::parse(m)["t"]);
  EXPECT_EQ(types, (std::vector<std::string>{"log", "share"}));
  f.line("cpu", "[2026-12-14 14:00:14.500]  net      new job from 127.0.0.1:3333 diff 120001 algo rx/0 height 3000000");
  got = sub.queue->take();
  EXPECT_TRUE(got.miners.empty());
  EXPECT_EQ(got.messages.size(), 1u);
  sub.unsubscribe();

  // The run's start and end, from the state records.
  f.hub.Publish(State{true, "", {"cpu"}, kT0 - 5000, "CPU", 0, ""});
  EXPECT_EQ(f.late()["cpu"]["runSince"], kT0 - 5000);
  EXPECT_EQ(f.late()["cpu"]["runEnd"], 0);
  f.now += 60000;
  f.hub.Publish(State{false, "", {}, 0, "CPU", 0, ""});
  f.now += 1000;
  f.hub.Publish(State{false, "", {}, 0, "CPU", 0, ""});
  EXPECT_EQ(f.late()["cpu"]["runEnd"], kT0 + 60000);

  f.hub.ClearLogs();
  f.hub.Publish(ResetEvent{});
  EXPECT_TRUE(f.late().empty());
  f.line("gpu", " i 20:22:46          Established connection to 127.0.0.1:44989");
  auto facts = f.late();
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts["gpu"]["net"], "online");
}

// A reader gets the whole record once, then what changed: the members that
// moved and the chart's new points, however many changes came between; none
// when nothing moved. After a fresh start it gets a whole record again.
TEST(Facts, ReaderGetsTheWholeRecordThenWhatChanged) {
  Feed f;
  f.line("cpu", "[2026-12-14 14:00:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1");
  for (int i = 0; i < 900; ++i) {
    f.line("cpu", kSpeed);
    f.now += 1000;
  }
  auto sub = f.hub.subscribe();
  ASSERT_EQ(sub.facts.size(), 1u);
  json whole = json::parse(sub.facts[0]);
  EXPECT_EQ(whole["full"], true);
  EXPECT_EQ(whole["samples"].size(), 900u);
  EXPECT_EQ(whole["net"], "online");
  EXPECT_FALSE(f.hub.changes("cpu", sub.cursor));
  EXPECT_FALSE(f.hub.changes("gpu", sub.cursor));

  for (int i = 1; i <= 3; ++i)
    f.line("cpu", "[2026-12-14 14:00:12.000]  net      accepted (" + std::to_string(i) + "/0) diff 120001 (45 ms)");
  f.line("cpu", "[2026-12-14 14:01:00.000]  miner    speed 10s/60s/15m 2000.0 1220.0 n/a H/s max 2000.0 H/s");
  auto text = f.hub.changes("cpu", sub.cursor);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"t":"miner","src":"cpu","now":2000,"max":2000,"lastRate":2000,"lastRateAt":)" + std::to_string(f.now) +
                       R"(,"shareAt":)" +
                       std::to_string(f.now) +
                       R"(,"shareOk":true,"shareDiff":120001,"shareMs":45,"accepted":3,"rateSum":1113050,"rateCount":901,)"
                       R"("samples":[[)" + std::to_string(f.now) + R"(,2000]],"shares":[[)" + std::to_string(f.now) +
                       R"(,3,0]]})");
  EXPECT_FALSE(f.hub.changes("cpu", sub.cursor));
  // A second already sent comes again, whole, when its counts grew.
  f.line("cpu", "[2026-12-14 14:00:12.000]  net      rejected (3/1) diff 120001 \"Stale\" (45 ms)");
  EXPECT_EQ(json::parse(*f.hub.changes("cpu", sub.cursor))["shares"], json::parse("[[" + std::to_string(f.now) + ",3,1]]"));
  f.now += 1500;
  f.line("cpu", "[2026-12-14 14:00:12.000]  net      accepted (4/1) diff 120001 (45 ms)");
  EXPECT_EQ(json::parse(*f.hub.changes("cpu", sub.cursor))["shares"],
            json::parse("[[" + std::to_string(f.now - 500) + ",1,0]]"));

  // A status line that counts two shares at once, one of each kind, counts
  // both.
  f.line("gpu", " m 20:34:39          0:11 A1:R1 36.12 Kh - cl0 36.12");
  auto gpu = json::parse(*f.hub.changes("gpu", sub.cursor));
  EXPECT_EQ(gpu["full"], true);
  EXPECT_EQ(gpu["shares"], json::parse("[[" + std::to_string(f.now - 500) + ",1,1]]"));

  // Ten minutes on, the chart's old points are trimmed; the reader gets the
  // new one only.
  f.now += 10 * 60 * 1000;
  f.line("cpu", kSpeed);
  auto later = json::parse(*f.hub.changes("cpu", sub.cursor));
  EXPECT_EQ(later["samples"], json::parse("[[" + std::to_string(f.now) + ",1234.5]]"));
  EXPECT_FALSE(later.contains("shares"));

  f.hub.Publish(ResetEvent{});
  EXPECT_FALSE(f.hub.changes("cpu", sub.cursor));
  f.line("cpu", kSpeed);
  auto fresh = json::parse(*f.hub.changes("cpu", sub.cursor));
  EXPECT_EQ(fresh["full"], true);
  EXPECT_EQ(fresh["net"], "");
  EXPECT_EQ(fresh["samples"].size(), 1u);
  sub.unsubscribe();
}

// Shares at any rate: each second holds its count, so the chart's points add
// up to the totals whatever the rate, and a whole record stays small: at 450
// shares a second for the chart's 15 minutes it is bounded by its 900 rates
// and 901 seconds of counts.
TEST(Facts, ChartCountsEveryShareAtAnyRate) {
  Feed f;
  for (int i = 1; i <= 2000; ++i) {
    f.now += 30;  // 2,000 shares in a minute
    const bool ok = i % 10 != 0;
    const int accepted = i - i / 10, rejected = i / 10;
    f.line("cpu", std::string("[2026-12-14 14:00:12.000]  net      ") + (ok ? "accepted" : "rejected") + " (" +
                      std::to_string(accepted) + "/" + std::to_string(rejected) + ") diff 120001 " +
                      (ok ? "" : "\"Stale share\" ") + "(45 ms)");
  }
  json cpu = f.late()["cpu"];
  int64_t accepted = 0, rejected = 0;
  for (const auto& s : cpu["shares"]) {
    accepted += s[1].get<int64_t>();
    rejected += s[2].get<int64_t>();
  }
  EXPECT_EQ(accepted, 1800);
  EXPECT_EQ(rejected, 200);
  EXPECT_EQ(cpu["shares"].size(), 61u);  // 60 s from kT0 + 30 ms, and the second it began in

  size_t largest = 0;
  int64_t total = 0;
  for (int s = 0; s < 15 * 60 + 30; ++s) {
    for (int i = 0; i < 450; ++i) {
      f.now += 2;
      ++total;
      if (i == 0) f.line("cpu", "[2026-12-14 14:01:00.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s");
      f.line("cpu", "[2026-12-14 14:00:12.000]  net      accepted (" + std::to_string(1800 + total) +
                        "/200) diff 120001 (45 ms)");
    }
    f.now += 100;
    if (s % 60 == 0) {
      auto sub = f.hub.subscribe();
      for (const auto& text : sub.facts) largest = std::max(largest, text.size());
      sub.unsubscribe();
    }
  }
  cpu = f.late()["cpu"];
  EXPECT_LE(cpu["shares"].size(), 901u);
  accepted = 0;
  for (const auto& s : cpu["shares"]) accepted += s[1].get<int64_t>();
  EXPECT_EQ(accepted, 450 * 900);  // the last 15 minutes
  EXPECT_LT(largest, 64u * 1024);
  std::cout << "largest whole record at 450 shares a second: " << largest << " bytes\n";
}

// A miner whose process ends (it leaves the running ones) loses its
// process's rates, connection and threads; the run's counts, average, chart
// and last rate stay.
TEST(Facts, EndedProcessTakesItsRateAlong) {
  Feed f;
  f.hub.Publish(State{true, "", {"cpu"}, kT0, "CPU", 0, ""});
  f.line("cpu", "[2026-12-14 14:00:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1");
  f.line("cpu", "[2026-12-14 14:00:01.600]  cpu      READY threads 8/8 (8) huge pages 0% 0/1168 memory 2359296 KB (1520 ms)");
  f.line("cpu", kSpeed);
  f.line("cpu", "[2026-12-14 14:00:12.000]  net      accepted (1/0) diff 120001 (45 ms)");
  f.now += 5000;
  auto sub = f.hub.subscribe();
  f.hub.Publish(State{true, "", {}, kT0, "CPU", 0, ""});
  EXPECT_EQ(sub.queue->take().miners, std::vector<std::string>{"cpu"});
  json cpu = f.late()["cpu"];
  for (const char* rate : {"now", "avg60", "avg15m", "max"}) EXPECT_EQ(cpu[rate], 0) << rate;
  EXPECT_EQ(cpu["rateKnown"], false);
  EXPECT_EQ(cpu["net"], "");
  EXPECT_EQ(cpu["threads"], 0);
  EXPECT_EQ(cpu["lastRate"], 1234.5);
  EXPECT_EQ(cpu["lastRateAt"], kT0);
  EXPECT_EQ(cpu["rateCount"], 1);
  EXPECT_EQ(cpu["accepted"], 1);
  EXPECT_EQ(cpu["samples"].size(), 1u);
  EXPECT_EQ(cpu["pool"], "127.0.0.1:3333");
  // Another state without it changes nothing more.
  f.hub.Publish(State{true, "", {}, kT0, "CPU", 0, ""});
  EXPECT_TRUE(sub.queue->take().miners.empty());
  sub.unsubscribe();
}

// The last build time of a miner's data outlives the run: a fresh start
// forgets the run, not how long the dataset took; the keeper says where it
// goes, and starts from what it was given.
TEST(Facts, LastBuildTimeOutlivesTheRun) {
  Hub hub;
  int64_t now = kT0;
  std::vector<std::map<std::string, int64_t>> saved;
  hub.keepFacts([&] { return now; }, {{{"gpu", 393363}}, [&](const std::map<std::string, int64_t>& t) {
                                        saved.push_back(t);
                                      }});
  auto cpuLine = [&](const std::string& line) { hub.Publish(LogEvent{"cpu", line}); };
  cpuLine("[2026-12-14 14:00:00.010]  randomx  init dataset algo rx/0 (8 threads) seed 1234...");
  auto prepLast = [&](const std::string& src) {
    auto sub = hub.subscribe();
    int64_t v = -1;
    for (const auto& text : sub.facts)
      if (json::parse(text)["src"] == src) v = json::parse(text)["prepLast"];
    sub.unsubscribe();
    return v;
  };
  EXPECT_EQ(prepLast("cpu"), 0);
  cpuLine("[2026-12-14 14:00:36.010]  randomx  dataset ready (36000 ms)");
  EXPECT_EQ(prepLast("cpu"), 36000);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], (std::map<std::string, int64_t>{{"cpu", 36000}, {"gpu", 393363}}));
  hub.ClearLogs();
  hub.Publish(ResetEvent{});
  cpuLine("[2026-12-14 14:10:00.010]  randomx  init dataset algo rx/0 (8 threads) seed 1234...");
  EXPECT_EQ(prepLast("cpu"), 36000);
  hub.Publish(LogEvent{"gpu", "cl 20:22:48 cl-0     Generating split DAG + Light (total): 1024.00 MB"});
  EXPECT_EQ(prepLast("gpu"), 393363);
}

// A miner that cannot run: its own last error line stands beside the
// controller's, and stays for the give-up that follows; the pool coming back
// clears it.
TEST(Facts, MinerThatEndsKeepsItsReason) {
  Feed f;
  const char* run[] = {"vashmore 0.1.0", "Error: No usable mining devices found"};
  for (const char* l : run) f.line("gpu", l);
  f.line("app", "[2026-12-15 10:00:00.600]  quarrow  The GPU miner stopped by itself (exit status 2). Starting it again in 3 seconds.");
  json gpu = f.late()["gpu"];
  EXPECT_EQ(gpu["exited"], true);
  EXPECT_EQ(gpu["exitLine"], "No usable mining devices found");
  EXPECT_EQ(gpu["exitStatus"], "exit status 2");
  EXPECT_EQ(gpu["lastError"], "");
  f.line("gpu", "vashmore 0.1.0");
  f.line("app", "[2026-12-15 10:00:16.000]  quarrow  The GPU miner stopped 6 times in a row, so mining was switched off. "
                "Open the log to see why, then press Start to try again.");
  gpu = f.late()["gpu"];
  EXPECT_EQ(gpu["exitLine"], "No usable mining devices found");
  EXPECT_EQ(gpu["exitStatus"], "exit status 2");
  f.line("gpu", " i 10:00:03          Established connection to 127.0.0.1:3333");
  EXPECT_EQ(f.late()["gpu"]["exited"], false);

  // A login refused before the pool took it; "no active pools" is no cause.
  f.line("cpu", "[2026-12-15 10:00:00.200]  net      error: \"Invalid payment address provided\", code: -1");
  f.line("cpu", "[2026-12-15 10:00:00.210]  net      no active pools, stop mining");
  json cpu = f.late()["cpu"];
  EXPECT_EQ(cpu["refused"], "Invalid payment address provided");
  EXPECT_EQ(cpu["net"], "offline");
  EXPECT_EQ(cpu["offlineSince"], f.now);
  EXPECT_EQ(cpu["cause"], "");
  f.line("cpu", "[2026-12-15 10:00:05.000]  net      use pool 127.0.0.1:3333  127.0.0.1");
  EXPECT_EQ(f.late()["cpu"]["refused"], "");
}

// The self-test's benchmark, for a subscriber at any moment of it.
TEST(Facts, Benchmark) {
  const std::string start = "[2026-12-15 10:00:00.000]  bench    start benchmark hashes 128 algo rx/0";
  const std::string progress = "[2026-12-15 10:00:10.000]  bench    25.00% 32/128 (10.000s)";
  const std::string done =
      "[2026-12-15 10:00:40.000]  bench    benchmark finished in 40.000 seconds (3.2 h/s) hash sum = 898b6e0431c28a6b";
  const std::string exit = "[2026-12-15 10:00:40.001]  bench    press Ctrl+C to exit";
  const std::string after = "[2026-12-15 10:00:40.100]  bench    100.00% 128/0 (40.100s)";
  const std::string mismatch =
      "[2026-12-15 10:00:40.001]  bench    benchmark failed: \"hash sum mismatch, expected 898B6E0431C28A6B\"";
  const struct {
    std::vector<std::string> lines;
    std::string bench;
  } cases[] = {
      {{start}, R"({"active":true,"done":0,"total":0,"secs":0,"failed":"","result":null})"},
      {{start, progress}, R"({"active":true,"done":32,"total":128,"secs":10,"failed":"","result":null})"},
      {{start, progress, done},
       R"({"active":true,"done":128,"total":128,"secs":10,"failed":"","result":{"secs":40,"rate":3.2,"sum":"898B6E0431C28A6B","matched":null,"expected":""}})"},
      {{start, progress, done, exit},
       R"({"active":true,"done":128,"total":128,"secs":10,"failed":"","result":{"secs":40,"rate":3.2,"sum":"898B6E0431C28A6B","matched":true,"expected":""}})"},
      {{start, progress, done, exit, after},
       R"({"active":true,"done":128,"total":128,"secs":10,"failed":"","result":{"secs":40,"rate":3.2,"sum":"898B6E0431C28A6B","matched":true,"expected":""}})"},
      {{start, progress, done, mismatch, exit},
       R"({"active":true,"done":128,"total":128,"secs":10,"failed":"","result":{"secs":40,"rate":3.2,"sum":"898B6E0431C28A6B","matched":false,"expected":"898B6E0431C28A6B"}})"},
      {{start, "[2026-12-15 10:00:01.000]  bench    benchmark failed: \"no dataset\""},
       R"({"active":true,"done":0,"total":0,"secs":0,"failed":"no dataset","result":null})"},
  };
  for (const auto& c : cases) {
    Feed f;
    for (const auto& l : c.lines) f.line("cpu", l);
    EXPECT_EQ(f.late()["cpu"]["bench"], json::parse(c.bench)) << c.lines.back();
  }
}

}  // namespace
}  // namespace quarrow
