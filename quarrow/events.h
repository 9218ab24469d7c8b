// Event records published to the page and their JSON form.
//
// Every message is one JSON object whose first member "t" names its type;
// members follow in a fixed order, optional ones are left out when 0 or empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarrow {

// "health": power source, battery, thermal state, low-power mode.
struct Health {
  std::string power = "unknown";    // "ac", "battery" or "unknown"
  int battery = -1;                 // percent, -1 unknown or absent
  std::string thermal = "unknown";  // "nominal", "fair", "serious", "critical", "unknown"
  bool lowPower = false;
  bool operator==(const Health& o) const {
    return power == o.power && battery == o.battery && thermal == o.thermal && lowPower == o.lowPower;
  }
  bool operator!=(const Health& o) const { return !(*this == o); }
};

// "state": the Rig's published mining state.
struct State {
  bool mining = false;
  std::string paused;                // "", "battery" or "thermal"
  std::vector<std::string> running;  // sources of live children, sorted
  int64_t since = 0;                 // ms since 1970, 0 when not mining
  std::string miner;                 // "CPU", "GPU", "BOTH" or empty
  int64_t threads = 0;
  std::string error;
};

// What a page draws of text from outside: a log line, and a quoted text (a
// pool's reason, a refusal, an error line) in its columns. Streams carry them
// cut to these (cutText of utf8.h), as the page cuts them; the facts keeper
// and the parsers read them whole.
inline constexpr size_t kPageLineChars = 400;
inline constexpr size_t kPageQuoteChars = 200;

// "log": one cleaned output line of a child, or a controller line ("app").
struct LogEvent {
  std::string src;
  std::string line;
};

// "reset": a fresh start emptied the log backlog.
struct ResetEvent {};

// "metrics": per-core load, total busy, miners' share, die temperature.
struct Metrics {
  std::vector<double> cores;
  double busy = 0;
  double miner = 0;
  double temp = -1;
};

// "hashrate": rates in hashes per second.
struct HashrateEvent {
  std::string src;
  double now = 0, avg60 = 0, avg15m = 0, max = 0;
};

// "share": one pool answer with the running totals.
struct ShareEvent {
  std::string src;
  bool ok = false;
  int64_t accepted = 0, rejected = 0;
  int64_t diff = 0;    // omitted when 0
  int64_t ms = 0;      // omitted when 0
  std::string reason;  // omitted when empty
};

// "ready": hashing threads started.
struct ReadyEvent {
  std::string src;
  int64_t threads = 0;
};

// "net": pool connection online or offline.
struct NetEvent {
  std::string src;
  std::string status;  // "online" or "offline"
  std::string detail;  // omitted when empty
};

// The self-test benchmark as the CPU miner reported it, inside "miner".
//   "bench": {"active", "done", "total", "secs" (seconds the miner said it
//   took so far), "failed" (the miner's reason, "" when none), "result": null
//   or {"secs", "rate", "sum" (upper-case hex), "matched": null while not yet
//   known, else boolean, "expected" (the reference sum of a mismatch)}}
struct BenchFacts {
  bool active = false;
  int64_t done = 0, total = 0;
  double secs = 0;
  std::string failed;
  bool hasResult = false;
  double resultSecs = 0, resultRate = 0;
  std::string sum;
  int matched = -1;  // -1 not yet known, 0 no, 1 yes
  std::string expected;
};

// "miner": what the controller knows of one miner since the last fresh start.
// A new stream gets the whole of it, marked "full": true, after "health" and
// "state", before the log backlog, one per miner it knows; later records of
// the stream carry only what changed since its last one: the members whose
// value moved and the chart's new points (FactsKeeper::changes). Times are
// ms since 1970, 0 when none. Members in order:
//   "src"; "full" (whole records only); "net": "", "online" or "offline";
//   "detail": the pool, or the last
//   offline text; "cause": the last offline text that names a cause; "pool":
//   the pool's address when a line named it; "offlineSince": first offline
//   report since the pool was last online; "threads": hashing threads that
//   started; "refused": the pool's reason for refusing the login;
//   "loginFailed": the miner's reason for failing the login; "prepSince":
//   dataset or DAG being built since; "prepTook": the last build took (ms, as
//   the miner said); "prepLast": the last build of this miner's data on
//   this computer took (ms, 0 when none is known), kept across runs; "now",
//   "avg60", "avg15m", "max": the last rates of its running process (0 once
//   it ended); "rateKnown": the last report had a rate; "lastRate", "lastRateAt": the
//   last rate above 0 and when; "lastError": the last error line since the
//   miner last ended or made progress; "exited": the miner ended by itself,
//   with "exitLine" (its last error line) and "exitStatus"; "rejectAt": the
//   miner's time of day ("HH:MM:SS") of the last rejected share, "" when none,
//   "rejectReason" its reason; "shareAt": when the last share was answered,
//   with "shareOk", "shareDiff", "shareMs", "shareReason"; "accepted",
//   "rejected": the totals; "rateSum", "rateCount": the rates above 0 of the
//   run, for its average; "runSince", "runEnd": the start and, once it
//   stopped, the end of the run these facts belong to (0: not known);
//   "bench" (CPU miner in the self-test only); "samples": [[time, rate or
//   null]], null where the miner printed no value, and "shares": [[second,
//   accepted, rejected]], the shares the totals counted in each second (its
//   start) that had any, the chart's points over the last 15 minutes (in a
//   record that is not whole, its new points only, each list left out when
//   it has none; a second already sent comes again, whole, when its counts
//   grew).
struct MinerFacts {
  std::string src;
  std::string net, detail, cause, pool;
  int64_t offlineSince = 0;
  int64_t threads = 0;
  std::string refused, loginFailed;
  int64_t prepSince = 0, prepTook = 0, prepLast = 0;
  double now = 0, avg60 = 0, avg15m = 0, max = 0;
  bool rateKnown = false;
  double lastRate = 0;
  int64_t lastRateAt = 0;
  std::string lastError;
  bool exited = false;
  std::string exitLine, exitStatus;
  std::string rejectAt, rejectReason;
  int64_t shareAt = 0;
  bool shareOk = false;
  int64_t shareDiff = 0, shareMs = 0;
  std::string shareReason;
  int64_t accepted = 0, rejected = 0;
  double rateSum = 0;
  int64_t rateCount = 0;
  struct Sample {
    int64_t t;
    double v;  // 0: no value
  };
  // The shares of one second.
  struct Mark {
    int64_t t;  // the second's start
    int64_t accepted, rejected;
  };
  std::vector<Sample> samples;
  std::vector<Mark> shares;
  int64_t runSince = 0, runEnd = 0;
  BenchFacts bench;
};

using Event = std::variant<Health, State, LogEvent, ResetEvent, Metrics, HashrateEvent, ShareEvent, ReadyEvent, NetEvent>;

// The JSON text of an event; none when it cannot be written (a number that is
// not finite).
std::optional<std::string> toJson(const Event& e);

// The members of a "miner" record between "src" (or "full") and the chart's
// points, each with its JSON text, in order; none when a number is not finite.
using FactFields = std::vector<std::pair<std::string, std::string>>;
std::optional<FactFields> minerFields(const MinerFacts& m);

// A "miner" record of m.src: "full": true when full, the fields, then the
// points of m's chart from index fromSample and fromShare on (a record that
// is not full leaves out a list without points); none when a rate is not
// finite.
std::optional<std::string> minerRecord(const MinerFacts& m, bool full, const FactFields& fields, size_t fromSample,
                                       size_t fromShare);

}  // namespace quarrow
