// The facts keeper: what the page shows of each miner, kept by the controller
// so that a page that opens late shows what one open since the start shows.
//
// It reads every published record: the parsers' events ("hashrate", "share",
// "ready", "net"), the lines ("log", read by lineFacts of parse.h), "state"
// for the run's start and end and for each miner's process ending (a miner
// that leaves "running" loses its process's rates, connection and threads;
// the run's counts, averages and chart stay), and "reset", which forgets the
// run. The last build time of each miner's data outlives runs. Its clock
// gives the times of rates, shares and state changes. Not thread-safe: the
// Hub calls it under its lock.
//
// A reader (an event stream) is sent the whole record of a miner once, then
// only what changed since its last record; a FactsCursor holds what it was
// sent. After a "reset" every reader gets whole records again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarrow/events.h"
#include "quarrow/parse.h"

namespace quarrow {

// What one reader has been sent of each miner's facts.
struct FactsCursor {
  struct Sent {
    uint64_t epoch = 0;                        // the keeper's epoch of the record sent; 0: none yet
    uint64_t samples = 0, shares = 0;          // points sent, counted since the miner's facts began
    int64_t lastAccepted = 0, lastRejected = 0;  // the counts of the last share second sent
    std::map<std::string, std::string> fields;  // members sent, as their JSON text
  };
  std::map<std::string, Sent> miners;
};

class FactsKeeper {
 public:
  // The chart's history: its span, and the most rates kept (a rate every
  // second; the miners report every few seconds), which bounds the size of a
  // record. Shares are counted per second, so the span holds at most 901
  // seconds of them, however many came.
  static constexpr int64_t kChartSpanMs = 15 * 60 * 1000;
  static constexpr size_t kChartPoints = 900;
  static constexpr int64_t kShareSecondMs = 1000;

  // The last build time of each miner's data ("cpu", "gpu": ms), as known
  // when the keeper starts, and where a new one goes: save is called with
  // all of them under the hub's lock, so it hands them over and never waits
  // on the disk (BuildTimesWriter::save of buildtimes.h); may be empty.
  struct BuildTimes {
    std::map<std::string, int64_t> last;
    std::function<void(const std::map<std::string, int64_t>&)> save;
  };

  // wallMillis: the time, in ms since 1970.
  explicit FactsKeeper(std::function<int64_t()> wallMillis, BuildTimes buildTimes = BuildTimes())
      : wallMillis_(std::move(wallMillis)), buildTimes_(std::move(buildTimes)) {}

  // Applies a published record; adds the miners whose facts it changed to
  // changed ("cpu", "gpu"; records of other sources change nothing).
  void apply(const Event& e, std::set<std::string>& changed);
  // The "miner" record that brings a reader at cursor up to date with src:
  // the whole record when the reader has none of this run's, else the members
  // that moved and the new points; none when nothing changed, src is not
  // known, or a number is not finite. Moves cursor on.
  std::optional<std::string> changes(const std::string& src, FactsCursor& cursor);

 private:
  struct Kept {
    MinerFacts facts;
    uint64_t samplesAdded = 0, sharesAdded = 0;  // points ever added
  };
  MinerFacts* miner(const std::string& src);
  Kept* kept(const std::string& src);
  void addMarks(Kept& k, const ShareEvent& s, int64_t now);
  static bool processEnded(MinerFacts& m);
  void applyFact(MinerFacts& m, const LineFact& f, int64_t now);
  void trim(MinerFacts& m, int64_t now);

  std::function<int64_t()> wallMillis_;
  std::map<std::string, Kept> miners_;
  uint64_t epoch_ = 1;  // moves on at every reset
  std::map<std::string, std::string> pendingReject_;
  int64_t runSince_ = 0, runEnd_ = 0;
  BuildTimes buildTimes_;
};

}  // namespace quarrow
