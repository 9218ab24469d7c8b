/*
 * Turns event records and a miner's facts into the JSON objects the page reads. ObjectWriter
 * builds one object member by member, and Writer is the set of overloads that std::visit picks
 * from by the event's kind. For a "miner" record, minerFields first renders every member to its
 * own text, so a caller can compare those texts with what it sent before; minerRecord then joins
 * the chosen ones with the chart's points. Each path gives no text at all, rather than a partial
 * object, once a number cannot be written.
 */
#include "quarrow/events.h"

#include "quarrow/jsonwrite.h"
#include "quarrow/utf8.h"

namespace quarrow {
namespace {

// Builds one object member by member; remembers a failed number.
class ObjectWriter {
 public:
  // Starts the object with its type, so every later member goes after a comma.
  explicit ObjectWriter(const char* type) {
    out_ = "{\"t\":";
    appendJsonString(out_, type);
  }
  // An object without a type, to be nested with raw().
  ObjectWriter() = default;
  ObjectWriter& str(const char* key, const std::string& v) {
    name(key);
    appendJsonString(out_, v);
    return *this;
  }
  // An empty value adds nothing: strOmitEmpty("reason", "") leaves the member out rather than
  // writing "".
  ObjectWriter& strOmitEmpty(const char* key, const std::string& v) { return v.empty() ? *this : str(key, v); }
  ObjectWriter& integer(const char* key, int64_t v) {
    name(key);
    appendJsonInt(out_, v);
    return *this;
  }
  ObjectWriter& intOmitZero(const char* key, int64_t v) { return v == 0 ? *this : integer(key, v); }
  ObjectWriter& boolean(const char* key, bool v) {
    name(key);
    out_ += v ? "true" : "false";
    return *this;
  }
  ObjectWriter& number(const char* key, double v) {
    name(key);
    // The number is appended before ok_ is tested, and a failure stays recorded: done() gives none
    // however many members follow.
    ok_ = appendJsonNumber(out_, v) && ok_;
    return *this;
  }
  // An empty vector gives "key":[]; an element that cannot be written clears ok_ while the rest
  // are still appended.
  ObjectWriter& numbers(const char* key, const std::vector<double>& v) {
    name(key);
    out_ += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out_ += ',';
      ok_ = appendJsonNumber(out_, v[i]) && ok_;
    }
    out_ += ']';
    return *this;
  }
  ObjectWriter& strings(const char* key, const std::vector<std::string>& v) {
    name(key);
    out_ += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out_ += ',';
      appendJsonString(out_, v[i]);
    }
    out_ += ']';
    return *this;
  }
  // json goes in as it is; benchJson passes null, true, false or the text of another writer's
  // done().
  ObjectWriter& raw(const char* key, const std::string& json) {
    name(key);
    out_ += json;
    return *this;
  }
  // A writer made without a type that got no member gives "{}". out_ is moved out, so a writer
  // yields its text once.
  std::optional<std::string> done() {
    if (!ok_) return std::nullopt;
    if (out_.empty()) out_ += '{';
    out_ += '}';
    return std::move(out_);
  }

 private:
  // The first member of an untyped writer opens the object; a typed writer already holds {"t":...,
  // so its members always get a comma.
  void name(const char* key) {
    if (out_.empty()) out_ += '{';
    else out_ += ',';
    appendJsonString(out_, key);
    out_ += ':';
  }
  std::string out_;
  bool ok_ = true;
};

// One overload for each Event alternative, writing members in a fixed order; ResetEvent gives only
// {"t":"reset"}.
struct Writer {
  std::optional<std::string> operator()(const Health& h) const {
    return ObjectWriter("health")
        .str("power", h.power)
        .integer("battery", h.battery)
        .str("thermal", h.thermal)
        .boolean("lowPower", h.lowPower)
        .done();
  }
  std::optional<std::string> operator()(const State& s) const {
    return ObjectWriter("state")
        .boolean("mining", s.mining)
        .str("paused", s.paused)
        .strings("running", s.running)
        .integer("since", s.since)
        .str("miner", s.miner)
        .integer("threads", s.threads)
        .str("error", s.error)
        .done();
  }
  std::optional<std::string> operator()(const LogEvent& l) const {
    return ObjectWriter("log").str("src", l.src).str("line", l.line).done();
  }
  std::optional<std::string> operator()(const ResetEvent&) const { return ObjectWriter("reset").done(); }
  std::optional<std::string> operator()(const Metrics& m) const {
    return ObjectWriter("metrics")
        .numbers("cores", m.cores)
        .number("busy", m.busy)
        .number("miner", m.miner)
        .number("temp", m.temp)
        .done();
  }
  std::optional<std::string> operator()(const HashrateEvent& h) const {
    return ObjectWriter("hashrate")
        .str("src", h.src)
        .number("now", h.now)
        .number("avg60", h.avg60)
        .number("avg15m", h.avg15m)
        .number("max", h.max)
        .done();
  }
  // diff and ms are left out at 0 and reason when empty: a share with diff 0 has no "diff" member.
  std::optional<std::string> operator()(const ShareEvent& s) const {
    return ObjectWriter("share")
        .str("src", s.src)
        .boolean("ok", s.ok)
        .integer("accepted", s.accepted)
        .integer("rejected", s.rejected)
        .intOmitZero("diff", s.diff)
        .intOmitZero("ms", s.ms)
        .strOmitEmpty("reason", s.reason)
        .done();
  }
  std::optional<std::string> operator()(const ReadyEvent& r) const {
    return ObjectWriter("ready").str("src", r.src).integer("threads", r.threads).done();
  }
  std::optional<std::string> operator()(const NetEvent& n) const {
    return ObjectWriter("net").str("src", n.src).str("status", n.status).strOmitEmpty("detail", n.detail).done();
  }
};

// Writes points from index from on as [time, rate], with a rate of 0 going out as null. Example:
// from 1 over {1000,0},{2000,5.5} gives [[2000,5.5]]. False when a rate cannot be written; out
// then holds a partial list, which the caller drops.
bool appendSamples(std::string& out, const std::vector<MinerFacts::Sample>& samples, size_t from) {
  out += '[';
  for (size_t i = from; i < samples.size(); ++i) {
    if (i > from) out += ',';
    out += '[';
    appendJsonInt(out, samples[i].t);
    out += ',';
    if (samples[i].v == 0) out += "null";
    else if (!appendJsonNumber(out, samples[i].v)) return false;
    out += ']';
  }
  out += ']';
  return true;
}

// Same shape for shares, [second, accepted, rejected], from index from on; integers only, so
// nothing fails.
void appendMarks(std::string& out, const std::vector<MinerFacts::Mark>& marks, size_t from) {
  out += '[';
  for (size_t i = from; i < marks.size(); ++i) {
    if (i > from) out += ',';
    out += '[';
    appendJsonInt(out, marks[i].t);
    out += ',';
    appendJsonInt(out, marks[i].accepted);
    out += ',';
    appendJsonInt(out, marks[i].rejected);
    out += ']';
  }
  out += ']';
}

std::optional<std::string> benchJson(const BenchFacts& b) {
  // result stays null until the miner reported one; matched maps -1 to null, 0 to false and any
  // other value to true.
  std::string result = "null";
  if (b.hasResult) {
    auto r = ObjectWriter()
                 .number("secs", b.resultSecs)
                 .number("rate", b.resultRate)
                 .str("sum", b.sum)
                 .raw("matched", b.matched < 0 ? "null" : b.matched ? "true" : "false")
                 .str("expected", b.expected)
                 .done();
    if (!r) return std::nullopt;
    result = *r;
  }
  // active is written as true because minerFields calls this only while the benchmark is active.
  return ObjectWriter()
      .boolean("active", true)
      .integer("done", b.done)
      .integer("total", b.total)
      .number("secs", b.secs)
      .str("failed", b.failed)
      .raw("result", result)
      .done();
}

}  // namespace

// std::visit calls the Writer overload for the alternative e holds.
std::optional<std::string> toJson(const Event& e) { return std::visit(Writer{}, e); }

// Every member is written whatever its value, with none left out at 0 or empty, so each text can
// be compared with the one sent before. Only "bench" is missing, and only while no benchmark is
// active.
std::optional<FactFields> minerFields(const MinerFacts& m) {
  FactFields f;
  bool ok = true;
  // Texts from outside go as a page draws them.
  auto str = [&](const char* key, const std::string& v) {
    std::string text;
    appendJsonString(text, cutText(v, kPageQuoteChars));
    f.emplace_back(key, std::move(text));
  };
  auto integer = [&](const char* key, int64_t v) {
    std::string text;
    appendJsonInt(text, v);
    f.emplace_back(key, std::move(text));
  };
  auto number = [&](const char* key, double v) {
    std::string text;
    // A failed number marks the whole set, as in ObjectWriter; it is checked once, after all
    // members.
    ok = appendJsonNumber(text, v) && ok;
    f.emplace_back(key, std::move(text));
  };
  auto boolean = [&](const char* key, bool v) { f.emplace_back(key, v ? "true" : "false"); };
  str("net", m.net);
  str("detail", m.detail);
  str("cause", m.cause);
  str("pool", m.pool);
  integer("offlineSince", m.offlineSince);
  integer("threads", m.threads);
  str("refused", m.refused);
  str("loginFailed", m.loginFailed);
  integer("prepSince", m.prepSince);
  integer("prepTook", m.prepTook);
  integer("prepLast", m.prepLast);
  number("now", m.now);
  number("avg60", m.avg60);
  number("avg15m", m.avg15m);
  number("max", m.max);
  boolean("rateKnown", m.rateKnown);
  number("lastRate", m.lastRate);
  integer("lastRateAt", m.lastRateAt);
  str("lastError", m.lastError);
  boolean("exited", m.exited);
  str("exitLine", m.exitLine);
  str("exitStatus", m.exitStatus);
  str("rejectAt", m.rejectAt);
  str("rejectReason", m.rejectReason);
  integer("shareAt", m.shareAt);
  boolean("shareOk", m.shareOk);
  integer("shareDiff", m.shareDiff);
  integer("shareMs", m.shareMs);
  str("shareReason", m.shareReason);
  integer("accepted", m.accepted);
  integer("rejected", m.rejected);
  number("rateSum", m.rateSum);
  integer("rateCount", m.rateCount);
  integer("runSince", m.runSince);
  integer("runEnd", m.runEnd);
  if (m.bench.active) {
    auto bench = benchJson(m.bench);
    // A benchmark number that cannot be written fails the whole set.
    if (!bench) return std::nullopt;
    f.emplace_back("bench", std::move(*bench));
  }
  if (!ok) return std::nullopt;
  return f;
}

std::optional<std::string> minerRecord(const MinerFacts& m, bool full, const FactFields& fields, size_t fromSample,
                                       size_t fromShare) {
  // The texts of fields are joined as they are after src and the full flag, so they have to be
  // JSON already, as minerFields makes them.
  std::string out = "{\"t\":\"miner\",\"src\":";
  appendJsonString(out, m.src);
  if (full) out += ",\"full\":true";
  for (const auto& [key, text] : fields) {
    out += ',';
    appendJsonString(out, key);
    out += ':';
    out += text;
  }
  // A whole record always carries both lists, [] when empty. A partial one carries a list only
  // when it has a point at or after its index, so an index at or past the end leaves that list
  // out.
  if (full || fromSample < m.samples.size()) {
    out += ",\"samples\":";
    if (!appendSamples(out, m.samples, fromSample)) return std::nullopt;
  }
  if (full || fromShare < m.shares.size()) {
    out += ",\"shares\":";
    appendMarks(out, m.shares, fromShare);
  }
  out += '}';
  return out;
}

}  // namespace quarrow
