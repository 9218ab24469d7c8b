/*
 * Checks the JSON text each event becomes: members in declaration order, the miner record whole
 * and as a list of changes, optional members left out, text escaping, the shortest number form,
 * and that a non-finite number makes the whole record fail. toJson and minerRecord return an
 * optional string, empty when the record cannot be written; the helpers below turn that into text
 * the assertions can compare.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarrow/events.h"
#include "quarrow/jsonwrite.h"

namespace quarrow {
namespace {

std::string json(const Event& e) { return toJson(e).value_or("<none>"); }

// The whole "miner" record of m.
std::optional<std::string> whole(const MinerFacts& m) {
  // minerFields gives nothing when a value cannot be written, as the NaN sample further down
  // shows; whole then gives nothing too.
  auto fields = minerFields(m);
  if (!fields) return std::nullopt;
  // true asks for every member, and indexes 0 and 0 start the samples and shares at their first
  // point, so the whole chart is included.
  return minerRecord(m, true, *fields, 0, 0);
}

TEST(EventJson, RecordsInMemberOrder) {
  // A default State still writes every member, as false, empty text, an empty list or 0.
  State idle;
  EXPECT_EQ(json(idle), R"({"t":"state","mining":false,"paused":"","running":[],"since":0,"miner":"","threads":0,"error":""})");

  // The braces fill mining, paused, running, since, miner, threads and error in that order, the
  // same order the JSON shows.
  State mining{true, "battery", {"cpu", "gpu"}, 1718000000123, "BOTH", 4, "bad"};
  EXPECT_EQ(json(mining),
            R"({"t":"state","mining":true,"paused":"battery","running":["cpu","gpu"],"since":1718000000123,"miner":"BOTH","threads":4,"error":"bad"})");

  EXPECT_EQ(json(Health{"ac", 86, "nominal", true}),
            R"({"t":"health","power":"ac","battery":86,"thermal":"nominal","lowPower":true})");
  EXPECT_EQ(json(ResetEvent{}), R"({"t":"reset"})");
  EXPECT_EQ(json(LogEvent{"app", "hello"}), R"({"t":"log","src":"app","line":"hello"})");
  // Whole doubles print without a decimal point (1, 0), and a temperature of -1 is written as it
  // stands.
  EXPECT_EQ(json(Metrics{{0.5, 1, 0.07}, 1.57, 0, -1}),
            R"({"t":"metrics","cores":[0.5,1,0.07],"busy":1.57,"miner":0,"temp":-1})");
  EXPECT_EQ(json(HashrateEvent{"cpu", 1234.5, 1220, 0, 1301.2}),
            R"({"t":"hashrate","src":"cpu","now":1234.5,"avg60":1220,"avg15m":0,"max":1301.2})");
  EXPECT_EQ(json(ReadyEvent{"cpu", 8}), R"({"t":"ready","src":"cpu","threads":8})");
}

// The miner's facts: every member always, the chart as [time, rate or null]
// pairs and [second, accepted, rejected] counts, the benchmark only while
// there is one.
TEST(EventJson, MinerFacts) {
  // Members left unset are still written, as 0, "" or false; a sample whose rate is 0 comes out as
  // null in its pair.
  MinerFacts m;
  m.src = "gpu";
  m.net = "online";
  m.detail = m.pool = "127.0.0.1:3333";
  m.prepTook = 393363;
  m.now = m.lastRate = 36120;
  m.rateKnown = true;
  m.lastRateAt = 1765900001000;
  m.rejectAt = "20:34:37";
  m.rejectReason = "Low difficulty share";
  m.shareAt = 1765900000500;
  m.shareMs = 165;
  m.accepted = 4;
  m.rejected = 1;
  m.rateSum = 36120;
  m.rateCount = 1;
  m.samples = {{1765900000000, 0}, {1765900001000, 36120}};
  m.shares = {{1765900000000, 3, 1}, {1765900002000, 1, 0}};
  EXPECT_EQ(whole(m).value_or("<none>"),
            R"({"t":"miner","src":"gpu","full":true,"net":"online","detail":"127.0.0.1:3333","cause":"","pool":"127.0.0.1:3333",)"
            R"("offlineSince":0,"threads":0,"refused":"","loginFailed":"","prepSince":0,"prepTook":393363,"prepLast":0,"now":36120,)"
            R"("avg60":0,"avg15m":0,"max":0,"rateKnown":true,"lastRate":36120,"lastRateAt":1765900001000,"lastError":"",)"
            R"("exited":false,"exitLine":"","exitStatus":"","rejectAt":"20:34:37","rejectReason":"Low difficulty share",)"
            R"("shareAt":1765900000500,"shareOk":false,"shareDiff":0,"shareMs":165,"shareReason":"","accepted":4,"rejected":1,)"
            R"("rateSum":36120,"rateCount":1,"runSince":0,"runEnd":0,"samples":[[1765900000000,null],[1765900001000,36120]],)"
            R"("shares":[[1765900000000,3,1],[1765900002000,1,0]]})");
  // A record of changes: the fields given and the points from the indexes on,
  // a list without new points left out.
  EXPECT_EQ(minerRecord(m, false, {{"accepted", "5"}}, 1, 2).value_or("<none>"),
            R"({"t":"miner","src":"gpu","accepted":5,"samples":[[1765900001000,36120]]})");

  // With bench.active set, the record gains a "bench" object between runEnd and samples; matched
  // stays null because it was never set.
  MinerFacts cpu;
  cpu.src = "cpu";
  cpu.bench.active = true;
  cpu.bench.done = cpu.bench.total = 128;
  cpu.bench.secs = 10;
  cpu.bench.hasResult = true;
  cpu.bench.resultSecs = 40;
  cpu.bench.resultRate = 3.2;
  cpu.bench.sum = "FB3BED49211E3BF6";
  const std::string text = whole(cpu).value_or("<none>");
  EXPECT_NE(text.find(R"("runSince":0,"runEnd":0,"bench":{"active":true,"done":128,"total":128,"secs":10,"failed":"",)"
                      R"("result":{"secs":40,"rate":3.2,"sum":"FB3BED49211E3BF6","matched":null,"expected":""}},)"
                      R"("samples":[],"shares":[]})"),
            std::string::npos)
      << text;
  // A NaN rate in the chart leaves no record at all rather than broken JSON.
  cpu.samples = {{1, std::nan("")}};
  EXPECT_FALSE(whole(cpu));
}

TEST(EventJson, EmptyOptionalMembersAreLeftOut) {
  // A diff and ms of 0 and an empty reason are left out; the second case shows all three once they
  // are set.
  EXPECT_EQ(json(ShareEvent{"gpu", true, 3, 1, 0, 0, ""}),
            R"({"t":"share","src":"gpu","ok":true,"accepted":3,"rejected":1})");
  EXPECT_EQ(json(ShareEvent{"cpu", false, 4, 1, 2000000, 51, "Low difficulty share"}),
            R"({"t":"share","src":"cpu","ok":false,"accepted":4,"rejected":1,"diff":2000000,"ms":51,"reason":"Low difficulty share"})");
  EXPECT_EQ(json(NetEvent{"cpu", "offline", ""}), R"({"t":"net","src":"cpu","status":"offline"})");
  EXPECT_EQ(json(NetEvent{"cpu", "online", "pool.example:3333"}),
            R"({"t":"net","src":"cpu","status":"online","detail":"pool.example:3333"})");
}

TEST(EventJson, TextEscaping) {
  const std::string line =
      "<b>\"a\\b\" & c</b>\t\x01\x1f"
      "\xE2\x80\xA8\xE2\x80\xA9"  // line and paragraph separators
      "\xC3\xA9\xF0\x9F\x98\x80"  // valid two- and four-byte characters stay
      "\xFF|\xC3|\xED\xA0\x80|\xC0\xAF";  // invalid: stray, truncated, surrogate, overlong
  EXPECT_EQ(json(LogEvent{"cpu", line}),
            "{\"t\":\"log\",\"src\":\"cpu\",\"line\":\""
            "\\u003cb\\u003e\\\"a\\\\b\\\" \\u0026 c\\u003c/b\\u003e\\t\\u0001\\u001f"
            "\\u2028\\u2029"
            "\xC3\xA9\xF0\x9F\x98\x80"
            "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD"
            "\"}");
}

// Digits are the fewest that read back to the same double (0.1 + 0.2 needs 17); -0 prints as 0;
// plain notation holds from 0.000001 up to 1e20, and below or above that an exponent is used, with
// + only for a positive one.
TEST(EventJson, ShortestNumbers) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-0.5, "-0.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {31500000, "31500000"},
      {1e6, "1000000"},
      {1234.5, "1234.5"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1.25e-9, "-1.25e-9"},
      {123456789.125, "123456789.125"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    std::string out;
    // appendJsonNumber adds to out and returns false only when it cannot write the value.
    ASSERT_TRUE(appendJsonNumber(out, c.v)) << c.text;
    EXPECT_EQ(out, c.text);
  }
}

TEST(EventJson, NonFiniteNumberFailsTheRecord) {
  // A single NaN among the cores, or an infinite rate, fails the whole record.
  EXPECT_FALSE(toJson(Metrics{{0.1, std::nan("")}, 1, 0, -1}));
  EXPECT_FALSE(toJson(HashrateEvent{"cpu", std::numeric_limits<double>::infinity(), 0, 0, 0}));
}

}  // namespace
}  // namespace quarrow
