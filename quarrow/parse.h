// Parsers of the miners' console output.
//
// Each output line of a child is cleaned, logged, and offered to that child's
// lineParser, which turns the few lines that matter into "hashrate", "share",
// "ready" and "net" events. The first rule whose pattern matches decides;
// a line no rule matches gives no event. A parser never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarrow/events.h"

namespace quarrow {

// Ends a text that was cut short: a miner's line past the controller's line
// cut, and a reason read from such a line.
inline constexpr const char* kCutMark = "\xE2\x80\xA6";  // …

// One raw line of a miner as it is logged and parsed. Pure; linear in the
// line's size.
//
// Escape sequences and C1 controls go whole. A C1 control is ESC and a byte
// 0x40-0x5F, a byte 0x80-0x9F that is no part of a valid UTF-8 character, or
// one of U+0080-U+009F. CSI (ESC "[", 0x9B) goes with its parameter and
// intermediate bytes (0x20-0x3F) and one final byte (0x40-0x7E). OSC, DCS,
// SOS, PM and APC (ESC and one of "]PX^_"; 0x9D, 0x90, 0x98, 0x9E, 0x9F) go
// with their text up to and including BEL or ST (ESC "\\", 0x9C); when
// unterminated, up to the next ESC or C1 control, which is then read on its
// own, or to the end. Any other C1 control goes alone. Any other ESC goes with
// its intermediate bytes (0x20-0x2F) and one final byte (0x30-0x7E). A
// sequence cut short goes as far as it got.
//
// Then tabs become blanks, other control characters (line feed and carriage
// return included) are dropped, bytes that are not valid UTF-8 become U+FFFD
// and trailing blanks are stripped.
std::string cleanLine(std::string_view raw);

// Accepted and rejected share totals.
struct ShareCounts {
  int64_t accepted = 0, rejected = 0;
};

// The sum of two non-negative totals, each saturating at the int64 maximum.
ShareCounts addCounts(ShareCounts a, ShareCounts b);

// One child's parser: "gpu" reads the GPU miner's lines, any other source the
// CPU miner's. Keeps its own process's share totals last seen or counted
// (each miner counts from 0 in every process); the "share" events carry the
// run's totals: the base (the totals of the run's earlier processes of this
// miner) plus the process's own, saturating at the int64 maximum.
class lineParser {
 public:
  explicit lineParser(std::string src, ShareCounts base = {}) : src_(std::move(src)), base_(base) {}

  // Events for one cleaned line, in publishing order (at most two).
  std::vector<Event> Parse(const std::string& line);

  // The totals of the run's earlier processes; applies from the next line on.
  void setBase(ShareCounts base) { base_ = base; }

  // This process's own totals, without the base.
  int64_t accepted() const { return accepted_; }
  int64_t rejected() const { return rejected_; }

 private:
  std::vector<Event> parseCorvex(const std::string& line);
  std::vector<Event> parseGPU(const std::string& line);
  ShareEvent share(bool ok, int64_t diff, int64_t ms, std::string reason) const;

  std::string src_;
  ShareCounts base_;
  int64_t accepted_ = 0;
  int64_t rejected_ = 0;
};

// What a line says of its miner beyond the events above: the facts the page
// shows (why the login failed, the dataset or DAG build, the reason of a
// rejected share, the last error, the self-test benchmark). This and
// lineParser are the one reading of the miners' lines.
struct LineFact {
  enum Kind {
    kRefused,        // text: the pool's reason for refusing the login
    kLoginFailed,    // text: the miner's reason for failing the login
    kOfflinePool,    // text: the pool an offline line names
    kPrepStart,      // dataset or DAG build begins
    kPrepDone,       // a: the build took (ms), 0 when not said
    kRejectReason,   // text: the pool's reason for the rejection that follows
    kRejected,       // text: reason ("" when none), time: the miner's "HH:MM:SS" or ""
    kErrorLine,      // text: the line without time stamp and tag
    kExited,         // src: the miner a controller line is about; text: exit status or ""
    kBenchStart,     //
    kBenchProgress,  // a: hashes done, b: total, x: seconds so far
    kBenchDone,      // x: seconds, y: hashes per second, text: hash sum (upper case)
    kBenchMismatch,  // text: the expected hash sum (upper case)
    kBenchFailed,    // text: the miner's reason
    kBenchExit,      // the miner waits to be ended
  };
  Kind kind;
  std::string src;
  std::string text;
  std::string time;
  int64_t a = 0, b = 0;
  double x = 0, y = 0;
};

// The facts of one cleaned line of source "cpu", "gpu" or "app" (the
// controller's lines about a miner's end), in the order they apply: at most
// one of the first rule that matches, then, for a miner's line that tells of
// an error and is no share result, kErrorLine.
std::vector<LineFact> lineFacts(const std::string& src, const std::string& line);

// Readings of matched text, exposed for tests.
namespace parse_detail {
// Decimal floating-point number; 0 when the text is not a finite one.
double number(std::string_view text);
// Decimal integer; 0 when empty or not one; saturates at the int64 maximum.
int64_t integer(std::string_view text);
// Multiplier of a rate unit by its first character: G, K/k, M; else 1.
double unit(std::string_view text);
// What follows the difficulty on the CPU miner's rejected line: the pool's
// reason between the first and the last double quote (any text, quotes
// included), then the miner's latency "(N ms)" at the very end of the line.
// Either may be absent (empty reason, 0 ms). A line cut short inside the
// reason (no closing quote, or after the last quote text that is not the
// latency or the start of it) gives all of the line after the opening quote,
// ending in "…" (added unless it is there).
struct RejectedTail {
  std::string reason;
  int64_t ms = 0;
};
RejectedTail rejectedTail(std::string_view rest);
// The time of day a miner printed at the start of its line ("HH:MM:SS"), or "".
std::string lineTime(const std::string& line);
}  // namespace parse_detail

}  // namespace quarrow
