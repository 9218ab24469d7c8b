/*
 * Checks how a miner's raw output becomes published messages: cleanLine strips escapes, control
 * bytes and bad UTF-8, trimSpace trims Unicode white space, lineParser turns a cleaned line into
 * hash-rate, share, ready and network events written by toJson, and lineFacts pulls further facts
 * such as reject reasons, preparation times and benchmark results. A lineParser keeps share counts
 * between calls, so a case that must not inherit earlier counts gets a fresh parser. Recorded
 * transcripts are replayed through the same clean, log and parse order that an output pump uses,
 * and each published message is compared byte for byte.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "quarrow/parse.h"
#include "quarrow/procs.h"
#include "quarrow/utf8.h"
#include "escape_cases.h"

namespace quarrow {
namespace {

std::vector<std::string> jsonOf(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(toJson(e).value_or("<none>"));
  return out;
}

using Lines = std::vector<std::string>;

// Tabs become single blanks, line ends and trailing blanks go, leading blanks stay, ANSI colour
// sequences and control bytes are dropped, and invalid UTF-8 bytes become U+FFFD; the C1 control
// U+0085 is removed and the blank left before it is then trimmed as trailing.
TEST(CleanLine, Table) {
  const struct {
    std::string raw, clean;
  } cases[] = {
      {"plain", "plain"},
      {"a\tb", "a b"},
      {"line\r\n", "line"},
      {"trailing   ", "trailing"},
      {"  leading kept", "  leading kept"},
      {"\t\t", ""},
      {"\x1b[1;32maccepted\x1b[0m (1/0)", "accepted (1/0)"},
      {"bell\x07 del\x7f nul", "bell del nul"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"bad \xff byte \xC3", "bad \xEF\xBF\xBD byte \xEF\xBF\xBD"},
      {"keep \xC3\xA9, not \xC2\x85", "keep \xC3\xA9, not"},
  };
  // The raw input is printed on failure so the failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(cleanLine(c.raw), c.clean) << c.raw;
}

// Pool text in a miner's line: the three programs' one table.
TEST(CleanLine, EscapeCases) {
  // The shared table holds one expected result per program; expected picks this program's column
  // through the member pointer.
  for (const auto& c : escape_cases::kEscapeCases)
    EXPECT_EQ(cleanLine(c.text), escape_cases::expected(c, &escape_cases::EscapeCase::quarrow))
        << testing::PrintToString(std::string(c.text));
}

// The program's one trim: Unicode's white space at both ends, nothing else.
TEST(TrimSpace, Table) {
  // Only whole UTF-8 white-space characters at either end are removed: a lone lead byte such as
  // \xC2 is not one and stays, while the blanks around it go.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b \t\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                      // no-break space, ideographic space
      {"\xC2\x85x\xE2\x80\x8A\xE2\x80\xA8", "x"},          // next line, hair space, line separator
      {"\xE2\x80\x8B x \xE2\x80\x8B", "\xE2\x80\x8B x \xE2\x80\x8B"},  // zero-width space is no white space
      {"\xFF \xC2", "\xFF \xC2"},                           // bytes that are not UTF-8 stay
      {" \xC2 ", "\xC2"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

// Rates are scaled by their unit and "n/a" reads as 0, a missing max gives 0, diff suffixes K, M
// and G multiply, a diff too large for int64 saturates at 9223372036854775807, an empty quoted
// reason leaves the reason out, and a share event without "(N ms)" has no ms field.
TEST(CpuParser, Vectors) {
  const struct {
    std::string line;
    Lines events;
  } cases[] = {
      {"[t]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a H/s max 1301.2 H/s",
       {R"({"t":"hashrate","src":"cpu","now":1234.5,"avg60":1220,"avg15m":0,"max":1301.2})"}},
      {"[t]  miner    speed 10s/60s/15m 1234.5 1220.0 n/a MH/s max 1301.2 MH/s",
       {R"({"t":"hashrate","src":"cpu","now":1234500000,"avg60":1220000000,"avg15m":0,"max":1301200000})"}},
      {"speed 10s/60s/15m 10.00 9.50 8.25 kH/s", {R"({"t":"hashrate","src":"cpu","now":10000,"avg60":9500,"avg15m":8250,"max":0})"}},
      {"[t]  net      accepted (3/0) diff 120001 (45 ms)",
       {R"({"t":"share","src":"cpu","ok":true,"accepted":3,"rejected":0,"diff":120001,"ms":45})"}},
      {"[t]  net      accepted (3/0) diff 1500K (45 ms)",
       {R"({"t":"share","src":"cpu","ok":true,"accepted":3,"rejected":0,"diff":1500000,"ms":45})"}},
      {"[t]  net      accepted (7/2) diff 3G", {R"({"t":"share","src":"cpu","ok":true,"accepted":7,"rejected":2,"diff":3000000000})"}},
      {"[t]  net      rejected (4/1) diff 2M \"Low difficulty share\" (51 ms)",
       {R"({"t":"share","src":"cpu","ok":false,"accepted":4,"rejected":1,"diff":2000000,"ms":51,"reason":"Low difficulty share"})"}},
      {"[t]  net      rejected (4/2) diff 100 \"\" (9 ms)",
       {R"({"t":"share","src":"cpu","ok":false,"accepted":4,"rejected":2,"diff":100,"ms":9})"}},
      {"[t]  net      rejected (4/3) diff 100 (9 ms)",
       {R"({"t":"share","src":"cpu","ok":false,"accepted":4,"rejected":3,"diff":100,"ms":9})"}},
      {"[t]  net      accepted (1/0) diff 99999999999999999999G (1 ms)",
       {R"({"t":"share","src":"cpu","ok":true,"accepted":1,"rejected":0,"diff":9223372036854775807,"ms":1})"}},
      {"[t]  cpu      READY threads 8/8 (8) huge pages 100% 8/8 memory 2359296 KB (12 ms)",
       {R"({"t":"ready","src":"cpu","threads":8})"}},
      {"[t]  cpu      READY threads 3/4 (3)", {R"({"t":"ready","src":"cpu","threads":3})"}},
      {"[t]  net      use pool pool.example:3333  1.2.3.4",
       {R"({"t":"net","src":"cpu","status":"online","detail":"pool.example:3333"})"}},
      {"[t]  net      no active pools, stop mining",
       {R"({"t":"net","src":"cpu","status":"offline","detail":"no active pools, stop mining"})"}},
      {"[t]  net      login error code: 5", {R"({"t":"net","src":"cpu","status":"offline","detail":"login error code: 5"})"}},
      // The first matching rule wins: a hash-rate line that also says "accepted".
      {"speed 10s/60s/15m 1 2 3 H/s accepted (1/0) diff 5",
       {R"({"t":"hashrate","src":"cpu","now":1,"avg60":2,"avg15m":3,"max":0})"}},
      // Near misses give nothing.
      {"[t]  net      misaccepted (3/0) diff 1", {}},
      {"[t]  net      accepted (3/0)", {}},
      {"[t]  net      new job from pool.example:3333 diff 1000 algo rx/0", {}},
      {"[t]  net      reuse pool pool.example:3333", {}},
      {"", {}},
  };
  // A fresh parser per case keeps the counts of one case out of the next.
  for (const auto& c : cases) {
    lineParser p("cpu");
    EXPECT_EQ(jsonOf(p.Parse(c.line)), c.events) << c.line;
  }
}

// The totals are taken from the miner's own "(accepted/rejected)" pair rather than counted from
// lines, so the rejected line sets rejected to 2 from its "(3/2)".
TEST(CpuParser, TotalsFollowTheMinerCounts) {
  lineParser p("cpu");
  p.Parse("accepted (3/1) diff 10 (1 ms)");
  EXPECT_EQ(p.accepted(), 3);
  EXPECT_EQ(p.rejected(), 1);
  p.Parse("rejected (3/2) diff 10 \"x\" (1 ms)");
  EXPECT_EQ(p.rejected(), 2);
}

// A rejected line cut short by the controller's line cut keeps the reason it
// has, marked as cut ("…", which the output pump also puts at the end of a cut
// line), in the share event and in the facts; a line cut within the latency
// keeps the whole reason.
TEST(CpuParser, ReasonOfALineCutShort) {
  // The UTF-8 bytes of U+2026, the mark of a cut line.
  const std::string ellipsis = "\xE2\x80\xA6";
  // The header ends at the opening quote, so the reason begins right after it.
  const std::string head = "[2026-12-14 14:00:14.000]  net      rejected (4/1) diff 2M \"";
  // A reason of 5000 x's makes the whole line run on past the cut that kept takes.
  const std::string reason = "Invalid share: " + std::string(5000, 'x');
  const std::string whole = head + reason + "\" (51 ms)";
  const std::string kept = whole.substr(0, kLineCut);
  // The 15 is the length of "Invalid share: ", so the kept reason has kLineCut - head.size() - 15
  // x's, ending exactly where the cut line ends, plus the mark.
  const std::string keptReason = "Invalid share: " + std::string(kLineCut - head.size() - 15, 'x') + ellipsis;
  // A line that lacks its closing quote keeps its reason marked as cut with ms 0, trailing blanks
  // dropped before the mark ("Low dif  " gives "Low dif…"); once the closing quote is there, the
  // reason is whole even if the latency field was cut.
  const struct {
    std::string line, reason;
    int64_t ms;
  } cases[] = {
      {whole, reason, 51},
      {kept + ellipsis, keptReason, 0},  // as the pump publishes it
      {kept, keptReason, 0},
      {head + "bad \"nonce\" here and mo", "bad \"nonce\" here and mo" + ellipsis, 0},
      {head + "Low dif  ", "Low dif" + ellipsis, 0},
      {head, ellipsis, 0},
      {head + "Low difficulty share\" (51 ms", "Low difficulty share", 0},
      {head + "Low difficulty share\" (5", "Low difficulty share", 0},
      {head + "Low difficulty share\" ", "Low difficulty share", 0},
  };
  // Parse and lineFacts read the reason separately; each case checks that both agree.
  for (const auto& c : cases) {
    lineParser p("cpu");
    const auto events = p.Parse(c.line);
    ASSERT_EQ(events.size(), 1u) << c.line.substr(0, 120);
    // std::get throws if the single event is not a share, which fails the test.
    const auto& share = std::get<ShareEvent>(events[0]);
    EXPECT_EQ(share.reason, c.reason) << c.line.substr(0, 120);
    EXPECT_EQ(share.ms, c.ms) << c.line.substr(0, 120);
    EXPECT_EQ(share.rejected, 1);
    const auto facts = lineFacts("cpu", c.line);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].kind, LineFact::kRejected);
    EXPECT_EQ(facts[0].text, c.reason) << c.line.substr(0, 120);
  }
}

// Two Accepted lines and one Rejected line set the process's own counts to 2 and 1 before any
// status line is read.
TEST(GpuParser, StatusLineAddsAShareOnlyWhenTotalsGrow) {
  lineParser p("gpu");
  p.Parse(" i 14:00:00 stratum  **Accepted   10 ms. pool:3333");
  p.Parse(" i 14:00:00 stratum  **Accepted   10 ms. pool:3333");
  p.Parse(" X 14:00:00 stratum  **Rejected   10 ms. pool:3333");
  ASSERT_EQ(p.accepted(), 2);
  ASSERT_EQ(p.rejected(), 1);
  // "A3:R1" against the counts 2/1: accepted grew, so a share event with ok true follows the hash
  // rate, and 31.50 Mh becomes 31500000.
  const std::string status = " m 14:00:20 main     0:01 A3:R1 31.50 Mh - cl0 31.50 Mh";
  EXPECT_EQ(jsonOf(p.Parse(status)),
            (Lines{R"({"t":"hashrate","src":"gpu","now":31500000,"avg60":0,"avg15m":0,"max":0})",
                   R"({"t":"share","src":"gpu","ok":true,"accepted":3,"rejected":1})"}));
  // The same status again raises no total, so only the hash rate is published.
  EXPECT_EQ(jsonOf(p.Parse(status)), (Lines{R"({"t":"hashrate","src":"gpu","now":31500000,"avg60":0,"avg15m":0,"max":0})"}));
  // Only the rejected total grew: ok false.
  EXPECT_EQ(jsonOf(p.Parse(" m 14:00:25 main     0:01 A3:R2:F4 1.5 Kh - cl0 1.5 Kh")),
            (Lines{R"({"t":"hashrate","src":"gpu","now":1500,"avg60":0,"avg15m":0,"max":0})",
                   R"({"t":"share","src":"gpu","ok":false,"accepted":3,"rejected":2})"}));
  // Lower totals never lower the counts.
  p.Parse(" m 14:00:30 main     0:01 A1 1.5 Kh - cl0 1.5 Kh");
  // The status line's "A1" is below the count of 3, and the counts stay as they were.
  EXPECT_EQ(p.accepted(), 3);
  EXPECT_EQ(p.rejected(), 2);
}

// The round trip is read even with no blank before it ("Accepted1053"), a stale acceptance gives
// nothing, an Error line counts as offline only in its "connecting to" form, and a status line
// needs the channel mark and time before it.
TEST(GpuParser, Vectors) {
  const struct {
    std::string line;
    Lines events;
  } cases[] = {
      {" i 14:00:12 stratum  **Accepted   42 ms. pool:3333",
       {R"({"t":"share","src":"gpu","ok":true,"accepted":1,"rejected":0,"ms":42})"}},
      {" X 14:00:12 stratum  **Rejected  142 ms. pool:3333",
       {R"({"t":"share","src":"gpu","ok":false,"accepted":0,"rejected":1,"ms":142})"}},
      // The round trip is right-aligned in 4 columns: 1000 ms or more has no
      // blank before it.
      {" i 20:34:38          **Accepted1053 ms. 127.0.0.1:3333",
       {R"({"t":"share","src":"gpu","ok":true,"accepted":1,"rejected":0,"ms":1053})"}},
      {" X 20:34:38          **Rejected1200 ms. 127.0.0.1:3333",
       {R"({"t":"share","src":"gpu","ok":false,"accepted":0,"rejected":1,"ms":1200})"}},
      // A stale acceptance is counted by the next status line only.
      {" i 14:00:12 stratum  **Accepted stale   42 ms. pool:3333", {}},
      {" i 14:00:12 stratum  **Accepted stale1042 ms. pool:3333", {}},
      {" X 14:00:24 stratum  Error  1.2.3.4:3333 [ Connection refused ]", {}},
      {" X 14:00:24 stratum  Error  connecting to 1.2.3.4:3333",
       {R"({"t":"net","src":"gpu","status":"offline","detail":"Error  connecting to 1.2.3.4:3333"})"}},
      {" i 14:00:21 stratum  Disconnected from pool.example:3333 [1.2.3.4:3333]",
       {R"({"t":"net","src":"gpu","status":"offline","detail":"Disconnected from pool.example:3333 [1.2.3.4:3333]"})"}},
      {" i 14:00:01 stratum  Established connection to pool.example [1.2.3.4:3333]",
       {R"({"t":"net","src":"gpu","status":"online","detail":"pool.example"})"}},
      {" X 14:00:01 stratum  Unable to connect", {R"({"t":"net","src":"gpu","status":"offline","detail":"Unable to connect"})"}},
      // Without the channel mark and time (syslog style) the status line is not read.
      {"main     0:02 A3 31.50 Mh - cl0 31.50 Mh", {}},
      {" m 14:00:25 main     Not connected", {}},
      {" m 14:00:25 main     0:00 A0 12 h - cl0 12 h", {R"({"t":"hashrate","src":"gpu","now":12,"avg60":0,"avg15m":0,"max":0})"}},
  };
  // A fresh parser per case, since share events carry counts that would grow across cases.
  for (const auto& c : cases) {
    lineParser p("gpu");
    EXPECT_EQ(jsonOf(p.Parse(c.line)), c.events) << c.line;
  }
}

// Pool text inside a miner's line never counts: every rule matches only where
// the miner writes its own text.
TEST(Parser, PoolTextGivesNoForgedEvent) {
  // A quoted reason runs to the last quote before the miner's own " (N ms)" field, so quotes and
  // fake latencies inside it stay in the reason; with no field after the closing quote there is no
  // ms at all.
  const struct {
    std::string src, line;
    Lines events;
  } cases[] = {
      // A reject reason quoting an accepted line is still a rejection.
      {"cpu", "[t]  cpu      rejected (1/1) diff 1000 \"bad  net accepted (99/0) diff 1 (1 ms)\" (5 ms)",
       {R"J({"t":"share","src":"cpu","ok":false,"accepted":1,"rejected":1,"diff":1000,"ms":5,"reason":"bad  net accepted (99/0) diff 1 (1 ms)"})J"}},
      // A reason with double quotes is read to its real end, and the
      // milliseconds come only from the miner's own last field.
      {"cpu", "[t]  net      rejected (2/1) diff 100 \"bad \"nonce\" here\" (7 ms)",
       {R"J({"t":"share","src":"cpu","ok":false,"accepted":2,"rejected":1,"diff":100,"ms":7,"reason":"bad \"nonce\" here"})J"}},
      {"cpu", "[t]  net      rejected (2/2) diff 100 \"x\" (999999 ms)\" (7 ms)",
       {R"J({"t":"share","src":"cpu","ok":false,"accepted":2,"rejected":2,"diff":100,"ms":7,"reason":"x\" (999999 ms)"})J"}},
      {"cpu", "[t]  net      rejected (2/3) diff 100 \"late (999999 ms)\"",
       {R"J({"t":"share","src":"cpu","ok":false,"accepted":2,"rejected":3,"diff":100,"reason":"late (999999 ms)"})J"}},
      // Pool error messages quoting the lines the parser reads.
      {"cpu", "[t]  net      pool.example:3333 error: \"Invalid job id use pool evil.example:3333\", code: -1", {}},
      {"cpu", "[t]  net      pool.example:3333 error: \"x accepted (99/0) diff 1 (1 ms) READY threads 8/8\", code: 1", {}},
      {"cpu", "[t]  net      pool.example:3333 error: \"connect error\", code: 1", {}},
      {"cpu", "[t]  net      pool.example:3333 client.reconnect to speed 10s/60s/15m 9 9 9 GH/s:1", {}},
      // A GPU pool method with line feeds, as the GPU miner now logs it, and
      // the lines it once made.
      {"gpu", " X 12:00:00 stratum  Got unknown method [x?qdx-leash-miner-pid: 1? m 12:00:00 A999:R0 99999.99 Gh] from pool. Discarding...", {}},
      {"gpu", " m 12:00:00 A999:R0 99999.99 Gh", {}},
      {"gpu", " X 14:00:12 stratum  Reject reason : **Accepted 1 ms", {}},
      {"gpu", " X 14:00:12 stratum  Stratum got invalid Json message : Established connection to evil", {}},
      {"gpu", " i 14:00:12 stratum  Extranonce set to Disconnected from x", {}},
      // The event loop's lines have an empty thread name: 8 blanks.
      {"gpu", " X 14:00:12          Reject reason : **Accepted 1 ms", {}},
      {"gpu", " X 14:00:12          Reject reason : Established connection to evil", {}},
  };
  // Every case gets a new parser built for the case's source.
  for (const auto& c : cases) {
    lineParser p(c.src);
    EXPECT_EQ(jsonOf(p.Parse(c.line)), c.events) << c.line;
  }
}

// The events carry the run's totals: the earlier processes' (the base) plus
// this process's own, which start at 0 and are what the GPU miner's status
// line is compared with.
TEST(Parser, SharesAddTheBaseOfTheRunsEarlierProcesses) {
  // With a base of 5 accepted and 1 rejected, the event reports base plus own (6 and 1) while
  // accepted() and rejected() give the process's own counts only (1 and 0).
  lineParser cpu("cpu", ShareCounts{5, 1});
  EXPECT_EQ(jsonOf(cpu.Parse("[2026-12-14 14:01:00.000]  net      accepted (1/0) diff 120001 (45 ms)")),
            Lines{R"({"t":"share","src":"cpu","ok":true,"accepted":6,"rejected":1,"diff":120001,"ms":45})"});
  EXPECT_EQ(cpu.accepted(), 1);
  EXPECT_EQ(cpu.rejected(), 0);
  // setBase swaps the base without touching the own counts: 7+1 accepted and 2+1 rejected give 8
  // and 3.
  cpu.setBase(ShareCounts{7, 2});
  EXPECT_EQ(jsonOf(cpu.Parse("[2026-12-14 14:01:01.000]  net      rejected (1/1) diff 100 \"Low difficulty share\" (9 ms)")),
            Lines{R"({"t":"share","src":"cpu","ok":false,"accepted":8,"rejected":3,"diff":100,"ms":9,"reason":"Low difficulty share"})"});

  // The status line's A1 raises the own count from 0 to 1, so the event reports 5+1=6; the
  // Accepted line then brings the own count to 2 and the event to 7.
  lineParser gpu("gpu", ShareCounts{5, 1});
  EXPECT_EQ(jsonOf(gpu.Parse(" m 20:34:44          0:16 A1 36.12 Kh - cl0 36.12")),
            (Lines{R"({"t":"hashrate","src":"gpu","now":36120,"avg60":0,"avg15m":0,"max":0})",
                   R"({"t":"share","src":"gpu","ok":true,"accepted":6,"rejected":1})"}));
  EXPECT_EQ(jsonOf(gpu.Parse(" i 20:34:45          **Accepted 150 ms. 127.0.0.1:3333")),
            Lines{R"({"t":"share","src":"gpu","ok":true,"accepted":7,"rejected":1,"ms":150})"});
  // The status line that follows agrees with the process's own count.
  EXPECT_EQ(jsonOf(gpu.Parse(" m 20:34:49          0:16 A2 36.12 Kh - cl0 36.12")),
            Lines{R"({"t":"hashrate","src":"gpu","now":36120,"avg60":0,"avg15m":0,"max":0})"});
  // The status line's A2 equals the own count of 2, so it adds no share event.
  EXPECT_EQ(gpu.accepted(), 2);

  // Base plus own saturates at the int64 maximum: max-1 plus 2 accepted and max plus 3 rejected
  // both report max.
  const int64_t max = std::numeric_limits<int64_t>::max();
  lineParser full("cpu", ShareCounts{max - 1, max});
  const auto events = full.Parse("accepted (2/3) diff 10 (1 ms)");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ShareEvent>(events[0]).accepted, max);
  EXPECT_EQ(std::get<ShareEvent>(events[0]).rejected, max);
}

// Totals beyond int64 clamp to the maximum, and a later Accepted or Rejected line still gives its
// event while the count stays at the maximum.
TEST(GpuParser, CountsSaturateAtTheLargestTotal) {
  lineParser p("gpu");
  p.Parse(" m 14:00:20 main     0:01 A99999999999999999999:R99999999999999999999 1.00 Mh - cl0 1.00 Mh");
  ASSERT_EQ(p.accepted(), std::numeric_limits<int64_t>::max());
  const auto events = jsonOf(p.Parse(" i 14:00:21 stratum  **Accepted   10 ms. pool:3333"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(p.accepted(), std::numeric_limits<int64_t>::max());
  p.Parse(" X 14:00:22 stratum  **Rejected   10 ms. pool:3333");
  EXPECT_EQ(p.rejected(), std::numeric_limits<int64_t>::max());
}

// A rate that overflows with its unit is clamped, so its event is still written.
TEST(Parser, OverflowingRatesAreClamped) {
  // "1" followed by 300 zeros is 1e300; times the Gh or GH/s unit of 1e9 it passes the largest
  // double and is clamped to it.
  const std::string huge = "1" + std::string(300, '0');
  const struct {
    std::string src, line;
  } cases[] = {
      {"cpu", "[t]  miner    speed 10s/60s/15m 1e300 1 n/a GH/s max 1e300 GH/s"},
      {"gpu", " m 14:00:20 main     0:01 A0 " + huge + " Gh - cl0 1.00 Mh"},
  };
  for (const auto& c : cases) {
    lineParser p(c.src);
    const auto events = p.Parse(c.line);
    ASSERT_EQ(events.size(), 1u) << c.line;
    const auto& e = std::get<HashrateEvent>(events[0]);
    EXPECT_EQ(e.now, std::numeric_limits<double>::max()) << c.line;
    EXPECT_TRUE(toJson(events[0]).has_value()) << c.line;
  }
}

// number gives 0 for "n/a", infinities, NaN, out-of-range values and trailing junk; integer gives
// 0 for empty or junk text and saturates on overflow; unit reads k and K alike as 1e3, and no unit
// as 1.
TEST(ParseReadings, NumbersIntegersUnits) {
  using namespace parse_detail;
  EXPECT_EQ(number("1234.5"), 1234.5);
  EXPECT_EQ(number("n/a"), 0);
  EXPECT_EQ(number("1e3"), 1000);
  EXPECT_EQ(number("inf"), 0);
  EXPECT_EQ(number("nan"), 0);
  EXPECT_EQ(number("1e999"), 0);
  EXPECT_EQ(number("12abc"), 0);
  EXPECT_EQ(integer(""), 0);
  EXPECT_EQ(integer("42"), 42);
  EXPECT_EQ(integer("4x"), 0);
  EXPECT_EQ(integer("99999999999999999999999"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(unit("GH/s"), 1e9);
  EXPECT_EQ(unit("kH/s"), 1e3);
  EXPECT_EQ(unit("Kh"), 1e3);
  EXPECT_EQ(unit("MH/s"), 1e6);
  EXPECT_EQ(unit("H/s"), 1);
  EXPECT_EQ(unit(""), 1);
}

// Feeds a recorded output through cleaning, logging and parsing the way an
// output pump does, and compares every published message byte for byte.
void checkTranscript(const std::string& src, const std::string& output, const std::string& expected) {
  // QS_SOURCE_DIR is the source tree's path, given at build time; the fixtures are read from
  // there.
  const std::string dir = std::string(QS_SOURCE_DIR) + "/tests/quarrow/fixtures/";
  std::ifstream in(dir + output, std::ios::binary);
  ASSERT_TRUE(in) << output;
  std::stringstream raw;
  raw << in.rdbuf();
  const std::string text = raw.str();

  lineParser parser(src);
  Lines got;
  // Each piece runs through its '\n', which cleanLine then strips; a last piece without one runs
  // to the end of the text.
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = cleanLine(std::string_view(text).substr(pos, end - pos));
    pos = end;
    // A line that cleans to nothing publishes neither a log message nor events.
    if (line.empty()) continue;
    // The log message comes before the line's events, the order the expected file lists them in.
    got.push_back(*toJson(LogEvent{src, line}));
    for (const auto& j : jsonOf(parser.Parse(line))) got.push_back(j);
  }

  std::ifstream want(dir + expected, std::ios::binary);
  ASSERT_TRUE(want) << expected;
  Lines wanted;
  for (std::string l; std::getline(want, l);) wanted.push_back(l);
  // The count is asserted first so the loop below stays inside both vectors.
  ASSERT_EQ(got.size(), wanted.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], wanted[i]) << "message " << i;
}

TEST(Transcripts, CpuMiner) { checkTranscript("cpu", "corvex_output.txt", "corvex_events.jsonl"); }
// The GPU miner's output of a real run of the GPU road (tests/road), with
// repeated status and job lines left out.
TEST(Transcripts, GpuMiner) { checkTranscript("gpu", "vashmore_output.txt", "vashmore_events.jsonl"); }

// The facts of a line beyond its events, in the form "kind text|time|a|b|x|y".
std::string factsOf(const std::string& src, const std::string& line) {
  // f.kind indexes this array, so it must name the kinds in the order of LineFact's kind values;
  // kRejected, for one, prints as "rejected".
  static const char* kinds[] = {"refused",  "loginFailed",   "offlinePool", "prepStart",     "prepDone",
                                "rejectReason", "rejected",  "errorLine",   "exited",        "benchStart",
                                "benchProgress", "benchDone", "benchMismatch", "benchFailed", "benchExit"};
  std::string out;
  for (const LineFact& f : lineFacts(src, line)) {
    if (!out.empty()) out += "; ";
    out += kinds[f.kind];
    // "@" shows the source a fact names when it differs, such as the miner in the controller's
    // lines about a miner's end.
    if (!f.src.empty()) out += " @" + f.src;
    std::ostringstream rest;
    rest << f.text << '|' << f.time << '|' << f.a << '|' << f.b << '|' << f.x << '|' << f.y;
    // The fields are left out when all are empty or zero, so "prepStart" stands alone.
    if (rest.str() != "||0|0|0|0") out += " " + rest.str();
  }
  return out;
}

// A line can give two facts, such as a refusal and its error line; benchmark hash sums are
// uppercased, progress puts done and total in a and b with seconds in x, the finish puts seconds
// in x and the rate in y, and a source other than a miner or "app" gives nothing.
TEST(LineFacts, Table) {
  const struct {
    std::string src, line, facts;
  } cases[] = {
      // Lines whose meaning is all in their events.
      {"cpu", "[2026-12-14 14:00:00.001]  net      use pool 127.0.0.1:3333  127.0.0.1", ""},
      {"cpu", "[2026-12-14 14:00:12.000]  net      accepted (3/0) diff 120001 (45 ms)", ""},
      {"cpu", "[2026-12-14 14:00:01.600]  cpu      READY threads 8/8 (8) huge pages 0% 0/1168 memory 2359296 KB (1520 ms)", ""},
      {"gpu", " i 20:34:37          **Accepted 156 ms. 127.0.0.1:44989", ""},
      // The CPU miner.
      {"cpu", "[2026-12-14 14:00:14.000]  net      rejected (4/1) diff 2M \"Low difficulty share\" (51 ms)",
       "rejected Low difficulty share|14:00:14|0|0|0|0"},
      {"cpu", "[2026-12-14 14:00:14.000]  net      rejected (4/2) diff 2M \"say \"no\" (5 ms)\" (51 ms)",
       "rejected say \"no\" (5 ms)|14:00:14|0|0|0|0"},
      {"cpu", "[2026-12-14 14:05:00.000]  net      rejected (5/2) diff 120001 (40 ms)", "rejected |14:05:00|0|0|0|0"},
      {"cpu", "[2026-12-15 10:00:00.200]  net      error: \"Invalid payment address provided\", code: -1",
       "refused Invalid payment address provided||0|0|0|0; errorLine error: \"Invalid payment address provided\", code: -1||0|0|0|0"},
      {"cpu", "[2026-12-14 14:00:24.000]  net      login error code: 6",
       "loginFailed login error code: 6||0|0|0|0; errorLine login error code: 6||0|0|0|0"},
      {"cpu", "[2026-12-14 14:00:21.000]  net      127.0.0.1:3333 127.0.0.1 connect error: \"connection refused\"",
       "offlinePool 127.0.0.1:3333||0|0|0|0; errorLine 127.0.0.1:3333 127.0.0.1 connect error: \"connection refused\"||0|0|0|0"},
      {"cpu", "[2026-12-14 14:00:25.000]  net      no active pools, stop mining", ""},
      {"cpu", "[2026-12-15 10:00:00.200]  randomx  init dataset algo rx/0 (8 threads) seed 1234...", "prepStart"},
      {"cpu", "[2026-12-14 14:00:01.500]  randomx  dataset ready (1520 ms)", "prepDone ||1520|0|0|0"},
      {"cpu", "randomx  failed to allocate RandomX dataset, switching to slow mode (5 ms)",
       "prepDone; errorLine randomx  failed to allocate RandomX dataset, switching to slow mode (5 ms)||0|0|0|0"},
      {"cpu", "[2026-12-15 10:00:00.200]  cpu      failed to start threads: out of memory",
       "errorLine failed to start threads: out of memory||0|0|0|0"},
      {"cpu", "[2026-12-15 10:00:00.000]  bench    start benchmark hashes 1000K algo rx/0", "benchStart"},
      {"cpu", "[2026-12-15 10:00:10.000]  bench     1.23% 12345/1000000 (10.500s)", "benchProgress ||12345|1000000|10.5|0"},
      {"cpu", "[2026-12-15 10:00:40.000]  bench    benchmark finished in 40.000 seconds (25000.0 h/s) hash sum = 898b6e0431c28a6b",
       "benchDone 898B6E0431C28A6B||0|0|40|25000"},
      {"cpu", "[2026-12-15 10:00:40.001]  bench    benchmark failed: \"hash sum mismatch, expected 898b6e0431c28a6b\"",
       "benchMismatch 898B6E0431C28A6B||0|0|0|0; errorLine benchmark failed: \"hash sum mismatch, expected 898b6e0431c28a6b\"||0|0|0|0"},
      {"cpu", "[2026-12-15 10:00:01.000]  bench    benchmark failed: \"no dataset\"",
       "benchFailed no dataset||0|0|0|0; errorLine benchmark failed: \"no dataset\"||0|0|0|0"},
      {"cpu", "[2026-12-15 10:00:40.001]  bench    press Ctrl+C to exit", "benchExit"},
      // The GPU miner.
      {"gpu", " i 10:00:00          Worker ETH:0x52908400098527886E0F7030069857D2E4169EE7.rig-GPU# not authorized : bad wallet ",
       "refused bad wallet||0|0|0|0"},
      {"gpu", "cl 20:22:48 cl-0     Generating split DAG + Light (total): 1024.00 MB", "prepStart"},
      {"gpu", "cl 20:29:21 cl-0     1024.00 MB of DAG data generated in 393363 ms.", "prepDone ||393363|0|0|0"},
      {"gpu", " X 20:34:37          Reject reason : Low difficulty share", "rejectReason Low difficulty share||0|0|0|0"},
      // Cut at the controller's line cut, and so marked by the output pump.
      {"gpu", " X 20:34:37          Reject reason : Invalid share: xxxx\xE2\x80\xA6",
       "rejectReason Invalid share: xxxx\xE2\x80\xA6||0|0|0|0"},
      {"gpu", " X 20:34:37          **Rejected 165 ms. 127.0.0.1:44989", "rejected |20:34:37|0|0|0|0"},
      {"gpu", " X 20:40:01          **Rejected1165 ms. 127.0.0.1:44989", "rejected |20:40:01|0|0|0|0"},
      {"gpu", "Error: No usable mining devices found", "errorLine No usable mining devices found||0|0|0|0"},
      {"gpu", " X 20:40:01          Error  connecting to 127.0.0.1:3333 [Connection refused]",
       "errorLine Error  connecting to 127.0.0.1:3333 [Connection refused]||0|0|0|0"},
      // The controller's lines about a miner's end.
      {"app", "[2026-12-15 10:00:00.600]  quarrow  The GPU miner stopped by itself (exit status 2). Starting it again in 3 seconds.",
       "exited @gpu exit status 2||0|0|0|0"},
      {"app", "[2026-12-15 10:00:00.600]  quarrow  The CPU miner was ended by signal 9 (Killed). "
              "Starting it again in 3 seconds.",
       "exited @cpu signal 9 (Killed)||0|0|0|0"},
      {"app", "[2026-12-15 10:00:16.000]  quarrow  The CPU miner stopped 6 times in a row, so mining was switched off. "
              "Open the log to see why, then press Start to try again.",
       "exited @cpu"},
      {"app", "[2026-12-15 10:00:16.000]  quarrow  Mining stopped.", ""},
      // A source that is no miner reads nothing.
      {"other", "[2026-12-14 14:00:24.000]  net      login error code: 6", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(factsOf(c.src, c.line), c.facts) << c.src << ": " << c.line;
}

// The time comes from the CPU miner's bracketed timestamp or from the field after the GPU miner's
// channel mark; a time anywhere else in the line is not taken.
TEST(LineFacts, TimeOfTheMinersLine) {
  EXPECT_EQ(parse_detail::lineTime("[2026-12-14 14:00:14.000]  net      rejected (4/1) diff 2M"), "14:00:14");
  EXPECT_EQ(parse_detail::lineTime(" X 20:34:37          **Rejected 165 ms."), "20:34:37");
  EXPECT_EQ(parse_detail::lineTime("randomx  rejected at 10:00:00"), "");
}

// Five thousand colour sequences are each removed, and a line of 100000 letters gives no event.
TEST(Parser, LongLineWithManyEscapesIsHandled) {
  std::string line;
  for (int i = 0; i < 5000; ++i) line += "\x1b[1;37m*";
  EXPECT_EQ(cleanLine(line), std::string(5000, '*'));
  lineParser p("cpu");
  EXPECT_TRUE(p.Parse(std::string(100000, 'a')).empty());
}

}  // namespace
}  // namespace quarrow
