#include "quarrow/parse.h"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "quarrow/utf8.h"

namespace quarrow {
namespace {

bool within(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The C1 control (0x80-0x9F) at s[i], its size in n: a lone byte, or
// U+0080-U+009F in UTF-8. 0 with n = 0 when none is there. REQUIRES: s[i] is
// not inside a valid UTF-8 character.
unsigned char c1At(std::string_view s, size_t i, size_t& n) {
  n = 0;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (within(c, 0x80, 0x9F)) {
    n = 1;
    return c;
  }
  if (c == 0xC2 && i + 1 < s.size() && within(static_cast<unsigned char>(s[i + 1]), 0x80, 0x9F)) {
    n = 2;
    return static_cast<unsigned char>(s[i + 1]);
  }
  return 0;
}

// Past the text of an OSC, DCS, SOS, PM or APC that starts at s[i]: past BEL
// or ST when one ends it, else at the next ESC or C1 control, or the end.
size_t pastString(std::string_view s, size_t i) {
  while (i < s.size()) {
    if (s[i] == '\a') return i + 1;
    if (s[i] == '\x1b') return i + 1 < s.size() && s[i + 1] == '\\' ? i + 2 : i;
    size_t n = 0;
    const unsigned char c = c1At(s, i, n);
    if (n > 0) return c == 0x9C ? i + n : i;
    size_t len = 1;
    decodeUtf8(s, i, len);
    i += len;
  }
  return i;
}

// Past the escape sequence or C1 control at s[i]; i when none is there.
size_t pastControl(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char kind = 0;  // the C1 control, 0x80-0x9F
  size_t n = 0;
  if (s[i] == '\x1b') {
    if (i + 1 < s.size() && within(at(i + 1), 0x40, 0x5F)) {
      kind = static_cast<unsigned char>(at(i + 1) + 0x40);  // ESC "[" is CSI, ESC "]" OSC...
      n = 2;
    } else {
      // Intermediate bytes, then one final byte: ESC "(" "B", ESC "7", ESC "c".
      size_t j = i + 1;
      while (j < s.size() && within(at(j), 0x20, 0x2F)) ++j;
      return j < s.size() && within(at(j), 0x30, 0x7E) ? j + 1 : j;
    }
  } else {
    kind = c1At(s, i, n);
    if (n == 0) return i;
  }
  i += n;
  switch (kind) {
    case 0x9B:  // CSI: parameter and intermediate bytes, then one final byte
      while (i < s.size() && within(at(i), 0x20, 0x3F)) ++i;
      return i < s.size() && within(at(i), 0x40, 0x7E) ? i + 1 : i;
    case 0x90:  // DCS
    case 0x98:  // SOS
    case 0x9D:  // OSC
    case 0x9E:  // PM
    case 0x9F:  // APC
      return pastString(s, i);
    default:
      return i;
  }
}

#define QUARROW_PATTERN(name, text)  \
  const RE2& name() {                \
    static const RE2 re(text);       \
    return re;                       \
  }

// Every rule matches only where the miner writes its own text: at the start of
// the line, after the time stamp and tag the miner puts there (both optional),
// so text that a pool supplied later in a line never counts. The CPU miner's
// prefix is "[time]" and a tag word; its error lines name the pool (and the
// address) before the error. The GPU miner's is the channel mark, the time
// and the thread name, or the thread name alone; the name fills 8 columns (an
// empty one, the event loop's, 8 blanks) or is a longer word, then one blank.
#define CRV_HEAD R"re(^(?:\[[^\]]*\]\s+)?(?:[a-z]+\s+)?)re"
#define GPU_HEAD R"re(^(?:\s*\S{1,2} \d\d:\d\d:\d\d )?(?:.{8}|\S{9,}) )re"

QUARROW_PATTERN(crvSpeedRE, CRV_HEAD
                R"re(speed 10s/60s/15m\s+(\S+)\s+(\S+)\s+(\S+)\s+([kKMG]?H/s)(?:\s+max\s+(\S+)\s+([kKMG]?H/s))?)re")
QUARROW_PATTERN(crvAcceptedRE, CRV_HEAD R"re(accepted \((\d+)/(\d+)\) diff (\d+)([KMG])?(?:.*?\((\d+) ms\))?)re")
// The rest of a rejected line is read by rejectedTail: the pool's reason may
// hold any text, quotes and "(N ms)" included.
QUARROW_PATTERN(crvRejectedRE, CRV_HEAD R"re(rejected \((\d+)/(\d+)\) diff (\d+)([KMG])?(.*))re")
QUARROW_PATTERN(crvLatencyRE, R"re(\((\d+) ms\)$)re")
// What may follow the reason's closing quote on a line cut within the latency.
QUARROW_PATTERN(crvCutLatencyRE, R"re(\s*(?:\((?:\d+(?: (?:ms?)?)?)?)?)re")
QUARROW_PATTERN(crvReadyRE, CRV_HEAD R"re(READY threads (\d+)/(\d+))re")
QUARROW_PATTERN(crvPoolRE, CRV_HEAD R"re(use pool (\S+))re")
QUARROW_PATTERN(crvOfflineRE,
                CRV_HEAD R"re((?:\S+\s+){0,2}(connect error|read error|DNS error|login error|no active pools)(.*))re")
QUARROW_PATTERN(ethSpeedRE,
                R"re(^\s*m \d\d:\d\d:\d\d (?:.{8}|\S{9,}) \d+:\d\d\s+A(\d+)(?::R(\d+))?(?::F\d+)?\s+(\d+(?:\.\d+)?)\s+([KMG]?h)\b)re")
// The round trip is right-aligned in 4 columns: 1000 ms or more follows the
// word without a blank.
QUARROW_PATTERN(ethShareRE, GPU_HEAD R"re(\*\*(Accepted|Rejected)\s*(\d+)\s*ms)re")
QUARROW_PATTERN(ethOnlineRE, GPU_HEAD R"re(Established connection to (\S+))re")
QUARROW_PATTERN(ethOfflineRE, GPU_HEAD
                R"re((Disconnected from|No connection|Unable to connect|Error  ?connecting|Could not resolve)(.*))re")

// Facts of lines beyond the events (lineFacts). These search the whole line;
// rejected CPU shares reuse the event's rule and rejectedTail.
QUARROW_PATTERN(crvLoginFailedRE, R"re(\blogin error code: (-?\d+))re")
QUARROW_PATTERN(crvOfflinePoolRE,
                R"re((?:(\S+:\d+) (?:\S+ )?)?\b(?:connect error|read error|DNS error|login error|no active pools))re")
QUARROW_PATTERN(crvRefusedRE, R"re(\berror: "(.*)", code: -?\d+$)re")
QUARROW_PATTERN(crvPrepStartRE, R"re(\binit dataset\b)re")
QUARROW_PATTERN(crvPrepTookRE, R"re(\bdataset ready \((\d+) ms\))re")
QUARROW_PATTERN(crvPrepDoneRE, R"re(\bdataset ready\b|\bswitching to slow mode\b)re")
QUARROW_PATTERN(benchStartRE, R"re(\bstart benchmark hashes\b)re")
QUARROW_PATTERN(benchProgressRE, R"re(\bbench\s+\d+(?:\.\d+)?% (\d+)/(\d+) \((\d+(?:\.\d+)?)s\))re")
QUARROW_PATTERN(benchDoneRE,
                R"re(\bbenchmark finished in (\d+(?:\.\d+)?) seconds \((\d+(?:\.\d+)?) h/s\) hash sum = ([0-9A-Fa-f]+))re")
QUARROW_PATTERN(benchMismatchRE, R"re(\bhash sum mismatch, expected ([0-9A-Fa-f]+))re")
QUARROW_PATTERN(benchFailedRE, R"re(\bbenchmark failed: "?(.*?)"?$)re")
QUARROW_PATTERN(benchExitRE, R"re(\bpress Ctrl\+C to exit\b)re")
QUARROW_PATTERN(ethRefusedRE, R"re(\bnot authorized : (.*)$)re")
QUARROW_PATTERN(ethPrepStartRE, R"re(\bGenerating .*DAG\b)re")
QUARROW_PATTERN(ethPrepDoneRE, R"re(\bof DAG data generated in (\d+) ms\b)re")
QUARROW_PATTERN(ethRejectReasonRE, R"re(\bReject reason\s*:\s*(.*)$)re")
// A latency of 1000 ms or more follows the word without a blank.
QUARROW_PATTERN(ethRejectedRE, R"re(\*\*Rejected(?:[^A-Za-z]|$))re")
QUARROW_PATTERN(appStoppedRE,
                R"re(\bquarrow {2}The (CPU|GPU) miner (?:stopped by itself \((.*)\)|was ended by (signal .*))\. Starting it again\b)re")
QUARROW_PATTERN(appGaveUpRE, R"re(\bquarrow {2}The (CPU|GPU) miner stopped \d+ times in a row\b)re")
// Lines that tell why a miner cannot go on; share results are not among them.
QUARROW_PATTERN(errorWordRE,
                R"re((?i)\b(?:error|errors|failed|failure|fatal|cannot|can't|could not|unable to|invalid|not found|denied|no usable)\b)re")
QUARROW_PATTERN(shareWordRE, R"re((?i)\b(?:accepted|rejected)\b|\bReject reason\b)re")
QUARROW_PATTERN(crvTimeRE, R"re(^\[\d{4}-\d\d-\d\d (\d\d:\d\d:\d\d))re")
QUARROW_PATTERN(ethTimeRE, R"re(^\s*\S{1,2}\s+(\d\d:\d\d:\d\d)\b)re")
QUARROW_PATTERN(crvStampRE, R"re(^\[\d{4}-\d\d-\d\d [^\]]*\]\s+\S+\s+)re")
QUARROW_PATTERN(ethStampRE, R"re(^\s*\S{1,2}\s+\d\d:\d\d:\d\d\s+)re")
QUARROW_PATTERN(errorPrefixRE, R"re(^Error:\s*)re")

#undef CRV_HEAD
#undef GPU_HEAD
#undef QUARROW_PATTERN

// Leftmost-first search; groups[0] is the whole match, absent groups empty.
class Match {
 public:
  bool search(const RE2& re, const std::string& text) {
    groups_.assign(size_t(re.NumberOfCapturingGroups()) + 1, re2::StringPiece());
    return re.Match(text, 0, text.size(), RE2::UNANCHORED, groups_.data(), int(groups_.size()));
  }
  std::string_view operator[](size_t i) const {
    return groups_[i].data() ? std::string_view(groups_[i].data(), groups_[i].size()) : std::string_view();
  }

 private:
  std::vector<re2::StringPiece> groups_;
};

// A rate times its unit; a product past the largest double stays the largest
// double, so the event can still be written as JSON.
double rate(std::string_view number, std::string_view unit) {
  const double v = parse_detail::number(number) * parse_detail::unit(unit);
  return std::isfinite(v) ? v : std::numeric_limits<double>::max();
}

int64_t saturatingMul(int64_t a, int64_t b) {
  if (a != 0 && b > std::numeric_limits<int64_t>::max() / a) return std::numeric_limits<int64_t>::max();
  return a * b;
}

int64_t difficulty(std::string_view digits, std::string_view suffix) {
  int64_t factor = 1;
  if (suffix == "K") factor = 1000;
  else if (suffix == "M") factor = 1000000;
  else if (suffix == "G") factor = 1000000000;
  return saturatingMul(parse_detail::integer(digits), factor);
}

}  // namespace

namespace parse_detail {

RejectedTail rejectedTail(std::string_view rest) {
  RejectedTail out;
  std::string text(rest);
  // The latency is the miner's own last field; only there does it count.
  Match m;
  const bool whole = m.search(crvLatencyRE(), text);
  if (whole) {
    out.ms = integer(m[1]);
    text.resize(text.size() - m[0].size());
  }
  const size_t open = text.find('"');
  if (open == std::string::npos || text.find_first_not_of(" \t") != open) return out;
  // The reason runs from the first double quote to the last one, unless the
  // line was cut short before its end: then it is all that is left.
  const size_t close = text.rfind('"');
  if (close > open && (whole || RE2::FullMatch(text.substr(close + 1), crvCutLatencyRE()))) {
    out.reason = text.substr(open + 1, close - open - 1);
    return out;
  }
  const std::string_view mark = kCutMark;
  out.reason = text.substr(open + 1);
  while (!out.reason.empty() && out.reason.back() == ' ') out.reason.pop_back();
  if (out.reason.size() < mark.size() || out.reason.compare(out.reason.size() - mark.size(), mark.size(), mark) != 0)
    out.reason += mark;
  return out;
}

std::string lineTime(const std::string& line) {
  Match m;
  if (m.search(crvTimeRE(), line) || m.search(ethTimeRE(), line)) return std::string(m[1]);
  return "";
}

double number(std::string_view text) {
  if (text.empty()) return 0;
  double v = 0;
  const char* first = text.data();
  if (*first == '+') ++first;
  const auto res = std::from_chars(first, text.data() + text.size(), v, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(v)) return 0;
  return v;
}

int64_t integer(std::string_view text) {
  if (text.empty()) return 0;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return 0;
  uint64_t v = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    const unsigned d = unsigned(text[i] - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
    else v = v * 10 + d;
  }
  const uint64_t max = uint64_t(std::numeric_limits<int64_t>::max());
  if (negative) return overflow || v > max + 1 ? std::numeric_limits<int64_t>::min() : int64_t(0 - v);
  return overflow || v > max ? std::numeric_limits<int64_t>::max() : int64_t(v);
}

double unit(std::string_view text) {
  if (text.empty()) return 1;
  switch (text[0]) {
    case 'G': return 1e9;
    case 'K': case 'k': return 1e3;
    case 'M': return 1e6;
    default: return 1;
  }
}

}  // namespace parse_detail

std::string cleanLine(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    size_t run = i;
    while (run < raw.size() && raw[run] >= 0x20 && raw[run] < 0x7F) ++run;
    if (run != i) {
      out.append(raw, i, run - i);
      i = run;
      continue;
    }
    const size_t past = pastControl(raw, i);
    if (past != i) {
      i = past;
      continue;
    }
    size_t len = 1;
    const char32_t c = decodeUtf8(raw, i, len);
    if (c == '\t') {
      out += ' ';
    } else if (c < 32 || c == 127) {
      // dropped
    } else if (c == kReplacementChar) {
      appendUtf8(out, c);
    } else {
      out.append(raw, i, len);
    }
    i += len;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// The message of a line without the miner's time stamp and tag.
std::string lineMessage(const std::string& line) {
  std::string text = line;
  RE2::Replace(&text, crvStampRE(), "");
  RE2::Replace(&text, ethStampRE(), "");
  RE2::Replace(&text, errorPrefixRE(), "");
  return trimSpace(text);
}

// The first rule of a line: true when one matched, with its fact, if any, in out.
bool cpuRule(const std::string& line, std::vector<LineFact>& out) {
  using namespace parse_detail;
  Match m;
  // Lines whose whole meaning is an event.
  if (m.search(crvSpeedRE(), line) || m.search(crvAcceptedRE(), line) || m.search(crvPoolRE(), line)) return true;
  if (m.search(crvRejectedRE(), line)) {
    out.push_back({LineFact::kRejected, "", rejectedTail(m[5]).reason, lineTime(line)});
    return true;
  }
  if (m.search(crvLoginFailedRE(), line)) {
    out.push_back({LineFact::kLoginFailed, "", "login error code: " + std::string(m[1])});
    return true;
  }
  if (m.search(crvOfflinePoolRE(), line)) {
    if (!m[1].empty()) out.push_back({LineFact::kOfflinePool, "", std::string(m[1])});
    return true;
  }
  if (m.search(crvReadyRE(), line)) return true;
  if (m.search(crvRefusedRE(), line)) {
    out.push_back({LineFact::kRefused, "", std::string(m[1])});
    return true;
  }
  if (m.search(crvPrepStartRE(), line)) {
    out.push_back({LineFact::kPrepStart});
    return true;
  }
  if (m.search(crvPrepTookRE(), line)) {
    LineFact f{LineFact::kPrepDone};
    f.a = integer(m[1]);
    out.push_back(f);
    return true;
  }
  if (m.search(crvPrepDoneRE(), line)) {
    out.push_back({LineFact::kPrepDone});
    return true;
  }
  if (m.search(benchStartRE(), line)) {
    out.push_back({LineFact::kBenchStart});
    return true;
  }
  if (m.search(benchProgressRE(), line)) {
    LineFact f{LineFact::kBenchProgress};
    f.a = integer(m[1]);
    f.b = integer(m[2]);
    f.x = number(m[3]);
    out.push_back(f);
    return true;
  }
  if (m.search(benchDoneRE(), line)) {
    LineFact f{LineFact::kBenchDone, "", upper(m[3])};
    f.x = number(m[1]);
    f.y = number(m[2]);
    out.push_back(f);
    return true;
  }
  if (m.search(benchMismatchRE(), line)) {
    out.push_back({LineFact::kBenchMismatch, "", upper(m[1])});
    return true;
  }
  if (m.search(benchFailedRE(), line)) {
    out.push_back({LineFact::kBenchFailed, "", std::string(m[1])});
    return true;
  }
  if (m.search(benchExitRE(), line)) {
    out.push_back({LineFact::kBenchExit});
    return true;
  }
  return false;
}

bool gpuRule(const std::string& line, std::vector<LineFact>& out) {
  using namespace parse_detail;
  Match m;
  if (m.search(ethSpeedRE(), line) || m.search(ethOnlineRE(), line) || m.search(ethOfflineRE(), line)) return true;
  if (m.search(ethRefusedRE(), line)) {
    out.push_back({LineFact::kRefused, "", trimSpace(std::string(m[1]))});
    return true;
  }
  if (m.search(ethPrepStartRE(), line)) {
    out.push_back({LineFact::kPrepStart});
    return true;
  }
  if (m.search(ethPrepDoneRE(), line)) {
    LineFact f{LineFact::kPrepDone};
    f.a = integer(m[1]);
    out.push_back(f);
    return true;
  }
  if (m.search(ethRejectReasonRE(), line)) {
    out.push_back({LineFact::kRejectReason, "", trimSpace(std::string(m[1]))});
    return true;
  }
  if (m.search(ethRejectedRE(), line)) {
    out.push_back({LineFact::kRejected, "", "", lineTime(line)});
    return true;
  }
  return m.search(ethShareRE(), line);
}

std::string lowerSrc(std::string_view who) { return who == "GPU" ? "gpu" : "cpu"; }

}  // namespace

std::vector<LineFact> lineFacts(const std::string& src, const std::string& line) {
  std::vector<LineFact> out;
  if (src == "app") {
    Match m;
    if (m.search(appStoppedRE(), line))
      out.push_back({LineFact::kExited, lowerSrc(m[1]), std::string(m[2].empty() ? m[3] : m[2])});
    else if (m.search(appGaveUpRE(), line)) out.push_back({LineFact::kExited, lowerSrc(m[1]), ""});
    return out;
  }
  if (src == "gpu") gpuRule(line, out);
  else if (src == "cpu") cpuRule(line, out);
  else return out;
  if (RE2::PartialMatch(line, errorWordRE()) && !RE2::PartialMatch(line, shareWordRE())) {
    std::string text = lineMessage(line);
    if (!text.empty()) out.push_back({LineFact::kErrorLine, "", text});
  }
  return out;
}

ShareCounts addCounts(ShareCounts a, ShareCounts b) {
  auto plus = [](int64_t x, int64_t y) {
    return y > std::numeric_limits<int64_t>::max() - x ? std::numeric_limits<int64_t>::max() : x + y;
  };
  return ShareCounts{plus(a.accepted, b.accepted), plus(a.rejected, b.rejected)};
}

ShareEvent lineParser::share(bool ok, int64_t diff, int64_t ms, std::string reason) const {
  const ShareCounts run = addCounts(base_, ShareCounts{accepted_, rejected_});
  return ShareEvent{src_, ok, run.accepted, run.rejected, diff, ms, std::move(reason)};
}

std::vector<Event> lineParser::Parse(const std::string& line) {
  return src_ == "gpu" ? parseGPU(line) : parseCorvex(line);
}

std::vector<Event> lineParser::parseCorvex(const std::string& line) {
  using namespace parse_detail;
  Match m;
  if (m.search(crvSpeedRE(), line)) {
    HashrateEvent e{src_, rate(m[1], m[4]), rate(m[2], m[4]), rate(m[3], m[4]), 0};
    if (!m[5].empty()) e.max = rate(m[5], m[6]);
    return {e};
  }
  if (m.search(crvAcceptedRE(), line)) {
    accepted_ = integer(m[1]);
    rejected_ = integer(m[2]);
    return {share(true, difficulty(m[3], m[4]), integer(m[5]), "")};
  }
  if (m.search(crvRejectedRE(), line)) {
    accepted_ = integer(m[1]);
    rejected_ = integer(m[2]);
    parse_detail::RejectedTail tail = rejectedTail(m[5]);
    return {share(false, difficulty(m[3], m[4]), tail.ms, std::move(tail.reason))};
  }
  if (m.search(crvReadyRE(), line)) return {ReadyEvent{src_, integer(m[1])}};
  if (m.search(crvPoolRE(), line)) return {NetEvent{src_, "online", std::string(m[1])}};
  if (m.search(crvOfflineRE(), line))
    return {NetEvent{src_, "offline", trimSpace(std::string(m[1]) + std::string(m[2]))}};
  return {};
}

std::vector<Event> lineParser::parseGPU(const std::string& line) {
  using namespace parse_detail;
  Match m;
  if (m.search(ethSpeedRE(), line)) {
    std::vector<Event> out{HashrateEvent{src_, rate(m[3], m[4]), 0, 0, 0}};
    const int64_t a = integer(m[1]);
    const int64_t r = integer(m[2]);
    if (a > accepted_ || r > rejected_) {
      const bool ok = a > accepted_;
      accepted_ = std::max(accepted_, a);
      rejected_ = std::max(rejected_, r);
      out.push_back(share(ok, 0, 0, ""));
    }
    return out;
  }
  if (m.search(ethShareRE(), line)) {
    const bool ok = m[1] == "Accepted";
    int64_t& count = ok ? accepted_ : rejected_;
    if (count < std::numeric_limits<int64_t>::max()) ++count;
    return {share(ok, 0, integer(m[2]), "")};
  }
  if (m.search(ethOnlineRE(), line)) return {NetEvent{src_, "online", std::string(m[1])}};
  if (m.search(ethOfflineRE(), line))
    return {NetEvent{src_, "offline", trimSpace(std::string(m[1]) + std::string(m[2]))}};
  return {};
}

}  // namespace quarrow
