// What one line of a miner costs the controller: the pump's cleaning and
// parsing and the hub's publishing to its streams' queues, with the miners'
// facts kept and a full chart; and what a stream's record of a miner costs,
// of what changed or whole.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quarrow/hub.h"
#include "quarrow/parse.h"

namespace {

constexpr int64_t kT0 = 1765900000000;
const char* const kSpeed = "[2026-12-14 14:01:00.000]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s";

std::string accepted(int64_t n) {
  return "[2026-12-14 14:00:12.000]  net      accepted (" + std::to_string(n) + "/0) diff 120001 (45 ms)";
}

// A hub keeping facts, its chart full (900 rates and shares).
struct Fed {
  quarrow::Hub hub;
  int64_t now = kT0;
  int64_t shares = 0;
  quarrow::lineParser parser{"cpu"};
  Fed() {
    hub.keepFacts([this] { return now; });
    for (int i = 0; i < 900; ++i) {
      line(kSpeed);
      line(accepted(++shares));
    }
  }
  void line(const std::string& raw) {
    const std::string text = quarrow::cleanLine(raw);
    std::vector<quarrow::Event> events{quarrow::LogEvent{"cpu", text}};
    for (auto& e : parser.Parse(text)) events.push_back(std::move(e));
    hub.Publish(events);
    now += 2;
  }
};

// One accepted-share line through the pump and the hub, with state.range(0)
// streams that take what waits every 50 lines.
void BM_ShareLine(benchmark::State& state) {
  Fed f;
  std::vector<quarrow::Hub::Subscription> subs;
  for (int i = 0; i < state.range(0); ++i) subs.push_back(f.hub.subscribe());
  int n = 0;
  for (auto _ : state) {
    f.line(accepted(++f.shares));
    if (++n % 50 == 0)
      for (auto& s : subs) benchmark::DoNotOptimize(s.queue->take());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShareLine)->Arg(0)->Arg(1)->Arg(64);

// One share rejected with a pool's reason of 3,900 bytes through the pump
// and the hub, which cuts the line and the reason to what a page draws, with
// state.range(0) streams that take what the rate gives every 10 lines (a
// tenth of a second at 100 lines a second).
void BM_LongRejectLine(benchmark::State& state) {
  Fed f;
  std::vector<quarrow::Hub::Subscription> subs;
  for (int i = 0; i < state.range(0); ++i) subs.push_back(f.hub.subscribe());
  const std::string reason(3900, 'r');
  int64_t rejected = 0;
  int n = 0;
  for (auto _ : state) {
    f.line("[2026-12-14 14:00:12.000]  net      rejected (" + std::to_string(f.shares) + "/" + std::to_string(++rejected) +
           ") diff 120001 \"" + reason + "\" (45 ms)");
    if (++n % 10 == 0)
      for (auto& s : subs) benchmark::DoNotOptimize(s.queue->take());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LongRejectLine)->Arg(0)->Arg(1)->Arg(64);

// A stream's record of the miner after one more share: what changed.
void BM_MinerChanges(benchmark::State& state) {
  Fed f;
  auto sub = f.hub.subscribe();
  size_t bytes = 0;
  for (auto _ : state) {
    f.line(accepted(++f.shares));
    auto record = f.hub.changes("cpu", sub.cursor);
    bytes += record ? record->size() : 0;
  }
  state.counters["bytes"] = benchmark::Counter(double(bytes) / double(state.iterations()));
}
BENCHMARK(BM_MinerChanges);

// The whole record, as a new stream gets it.
void BM_MinerWhole(benchmark::State& state) {
  Fed f;
  size_t bytes = 0;
  for (auto _ : state) {
    quarrow::FactsCursor fresh;
    auto record = f.hub.changes("cpu", fresh);
    bytes += record ? record->size() : 0;
  }
  state.counters["bytes"] = benchmark::Counter(double(bytes) / double(state.iterations()));
}
BENCHMARK(BM_MinerWhole);

}  // namespace
