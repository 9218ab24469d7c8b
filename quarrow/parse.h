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

// Removes escape sequences, turns tabs into blanks, drops other control
// characters (line feed and carriage return included), replaces bytes that
// are not valid UTF-8 with U+FFFD and strips trailing blanks.
std::string cleanLine(std::string_view raw);

// One child's parser: "gpu" reads the GPU miner's lines, any other source the
// CPU miner's. Keeps the share totals last seen or counted.
class lineParser {
 public:
  explicit lineParser(std::string src) : src_(std::move(src)) {}

  // Events for one cleaned line, in publishing order (at most two).
  std::vector<Event> Parse(const std::string& line);

  int64_t accepted() const { return accepted_; }
  int64_t rejected() const { return rejected_; }

 private:
  std::vector<Event> parseCorvex(const std::string& line);
  std::vector<Event> parseGPU(const std::string& line);

  std::string src_;
  int64_t accepted_ = 0;
  int64_t rejected_ = 0;
};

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
// Either may be absent (empty reason, 0 ms).
struct RejectedTail {
  std::string reason;
  int64_t ms = 0;
};
RejectedTail rejectedTail(std::string_view rest);
}  // namespace parse_detail

}  // namespace quarrow
