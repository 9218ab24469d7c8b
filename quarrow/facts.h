// The facts keeper: what the page shows of each miner, kept by the controller
// so that a page that opens late shows what one open since the start shows.
//
// It reads every published record: the parsers' events ("hashrate", "share",
// "ready", "net"), the lines ("log", read by lineFacts of parse.h), "state"
// for the run's start and end, and "reset", which forgets everything. Its clock gives the times of rates,
// shares and state changes. Not thread-safe: the Hub calls it under its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quarrow/events.h"
#include "quarrow/parse.h"

namespace quarrow {

class FactsKeeper {
 public:
  // The chart's history: its span, and the most points of each kind kept
  // (a rate every second; the miners report every few seconds), which bounds
  // the size of a record.
  static constexpr int64_t kChartSpanMs = 15 * 60 * 1000;
  static constexpr size_t kChartPoints = 900;

  // wallMillis: the time, in ms since 1970.
  explicit FactsKeeper(std::function<int64_t()> wallMillis) : wallMillis_(std::move(wallMillis)) {}

  // Applies a published record; adds the miners whose facts it changed to
  // changed ("cpu", "gpu"; records of other sources change nothing).
  void apply(const Event& e, std::set<std::string>& changed);
  // The facts of a miner it knows, history trimmed to the chart's span.
  MinerFacts facts(const std::string& src);
  // The facts of every miner it knows, "cpu" before "gpu".
  std::vector<MinerFacts> all();

 private:
  MinerFacts* miner(const std::string& src);
  void applyFact(MinerFacts& m, const LineFact& f, int64_t now);
  void trim(MinerFacts& m, int64_t now);

  std::function<int64_t()> wallMillis_;
  std::map<std::string, MinerFacts> miners_;
  std::map<std::string, std::string> pendingReject_;
  int64_t runSince_ = 0, runEnd_ = 0;
};

}  // namespace quarrow
