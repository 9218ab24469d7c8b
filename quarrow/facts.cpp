#include "quarrow/facts.h"

#include <time.h>

#include <algorithm>

namespace quarrow {
namespace {

// A miner that ended shows signs of life: it runs again.
void progressed(MinerFacts& m) {
  m.exited = false;
  m.lastError.clear();
}

void netOnline(MinerFacts& m, const std::string& detail) {
  progressed(m);
  m.net = "online";
  if (!detail.empty()) {
    m.detail = detail;
    m.pool = detail;
  }
  m.offlineSince = 0;
  m.refused.clear();
  m.loginFailed.clear();
}

void netOffline(MinerFacts& m, const std::string& detail, int64_t now) {
  m.exited = false;
  if (m.net != "offline") m.offlineSince = now;
  m.net = "offline";
  m.detail = detail;
  if (!detail.empty() && detail.rfind("no active pools", 0) != 0) m.cause = detail;
}

// "HH:MM:SS" of a time in ms since 1970, local time.
std::string timeOfDay(int64_t ms) {
  const time_t secs = time_t(ms / 1000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[16];
  strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

void applyBench(BenchFacts& b, const LineFact& f) {
  switch (f.kind) {
    case LineFact::kBenchStart:
      b = BenchFacts();
      b.active = true;
      break;
    // The miner prints one more progress line after its result, with a total
    // of 0: the result's counts stand.
    case LineFact::kBenchProgress:
      if (b.hasResult) break;
      b.active = true;
      b.done = f.a;
      if (f.b) b.total = f.b;
      b.secs = f.x;
      break;
    case LineFact::kBenchDone:
      b.active = true;
      if (b.total) b.done = b.total;
      b.hasResult = true;
      b.resultSecs = f.x;
      b.resultRate = f.y;
      b.sum = f.text;
      b.matched = -1;
      b.expected.clear();
      break;
    case LineFact::kBenchMismatch:
      if (b.hasResult) {
        b.matched = 0;
        b.expected = f.text;
      }
      break;
    case LineFact::kBenchFailed:
      b.active = true;
      if (!b.hasResult) b.failed = f.text;
      break;
    // The miner prints a wrong sum's line between its result and this one.
    case LineFact::kBenchExit:
      if (b.hasResult && b.matched < 0) b.matched = 1;
      break;
    default:
      break;
  }
}

}  // namespace

FactsKeeper::Kept* FactsKeeper::kept(const std::string& src) {
  if (src != "cpu" && src != "gpu") return nullptr;
  auto it = miners_.find(src);
  if (it == miners_.end()) {
    it = miners_.emplace(src, Kept()).first;
    it->second.facts.src = src;
  }
  return &it->second;
}

MinerFacts* FactsKeeper::miner(const std::string& src) {
  Kept* k = kept(src);
  return k ? &k->facts : nullptr;
}

// Every share the totals moved by (a status line may count several at once,
// of both kinds), one of the event's kind when they did not, into the count
// of the current second.
void FactsKeeper::addMarks(Kept& k, const ShareEvent& s, int64_t now) {
  MinerFacts& m = k.facts;
  int64_t moreOk = std::max<int64_t>(s.accepted - m.accepted, 0);
  int64_t moreBad = std::max<int64_t>(s.rejected - m.rejected, 0);
  if (moreOk == 0 && moreBad == 0) ++(s.ok ? moreOk : moreBad);
  const int64_t second = now - now % kShareSecondMs;
  if (m.shares.empty() || m.shares.back().t != second) {
    m.shares.push_back({second, 0, 0});
    ++k.sharesAdded;
  }
  m.shares.back().accepted += moreOk;
  m.shares.back().rejected += moreBad;
}

void FactsKeeper::trim(MinerFacts& m, int64_t now) {
  const int64_t from = now - kChartSpanMs;
  auto old = [from](const auto& p) { return p.t < from; };
  m.samples.erase(m.samples.begin(), std::find_if_not(m.samples.begin(), m.samples.end(), old));
  // A second counts while any of it is in the span.
  m.shares.erase(m.shares.begin(), std::find_if_not(m.shares.begin(), m.shares.end(), [from](const auto& p) {
                   return p.t + kShareSecondMs <= from;
                 }));
  if (m.samples.size() > kChartPoints) m.samples.erase(m.samples.begin(), m.samples.end() - kChartPoints);
}

// Forgets what belonged to the process: its rates, connection, threads and
// preparation. The run's counts, averages, last rate and chart stay. True
// when there was any.
bool FactsKeeper::processEnded(MinerFacts& m) {
  const bool had = m.now || m.avg60 || m.avg15m || m.max || m.rateKnown || !m.net.empty() || m.offlineSince ||
                   m.threads || m.prepSince;
  m.now = m.avg60 = m.avg15m = m.max = 0;
  m.rateKnown = false;
  m.net.clear();
  m.offlineSince = 0;
  m.threads = 0;
  m.prepSince = 0;
  return had;
}

void FactsKeeper::applyFact(MinerFacts& m, const LineFact& f, int64_t now) {
  switch (f.kind) {
    case LineFact::kOfflinePool: m.pool = f.text; break;
    // A refusal counts only before the login succeeded.
    case LineFact::kRefused:
      if (m.net != "online") m.refused = f.text.empty() ? "no reason given" : f.text;
      break;
    case LineFact::kLoginFailed:
      netOffline(m, f.text, now);
      m.loginFailed = f.text;
      break;
    case LineFact::kPrepStart:
      m.exited = false;
      if (!m.prepSince) m.prepSince = now;
      break;
    case LineFact::kPrepDone:
      m.prepSince = 0;
      if (f.a > 0) {
        m.prepTook = f.a;
        buildTimes_.last[m.src] = f.a;
        if (buildTimes_.save) buildTimes_.save(buildTimes_.last);
      }
      break;
    case LineFact::kRejectReason: pendingReject_[m.src] = f.text; break;
    case LineFact::kRejected: {
      std::string& pending = pendingReject_[m.src];
      m.rejectAt = f.time.empty() ? timeOfDay(now) : f.time;
      m.rejectReason = f.text.empty() ? pending : f.text;
      pending.clear();
      break;
    }
    case LineFact::kErrorLine: m.lastError = f.text; break;
    case LineFact::kExited:
      // The last quick end has no line of its own: the earlier one stands.
      if (!m.lastError.empty() || !m.exited) m.exitLine = m.lastError;
      if (!f.text.empty() || !m.exited) m.exitStatus = f.text;
      m.exited = true;
      m.lastError.clear();
      break;
    default:
      if (m.src == "cpu") applyBench(m.bench, f);
      break;
  }
}

void FactsKeeper::apply(const Event& e, std::set<std::string>& changed) {
  const int64_t now = wallMillis_();
  if (std::holds_alternative<ResetEvent>(e)) {
    miners_.clear();
    pendingReject_.clear();
    runSince_ = runEnd_ = 0;
    ++epoch_;
    return;
  }
  if (const auto* st = std::get_if<State>(&e)) {
    const int64_t since = runSince_, end = runEnd_;
    if (st->mining && st->since) {
      runSince_ = st->since;
      runEnd_ = 0;
    } else if (!st->mining && runSince_ && !runEnd_) {
      runEnd_ = now;
    }
    if (since != runSince_ || end != runEnd_)
      for (const auto& [src, k] : miners_) changed.insert(src);
    // A miner that left the running ones: its process ended.
    for (auto& [src, k] : miners_) {
      if (std::find(st->running.begin(), st->running.end(), src) != st->running.end()) continue;
      if (processEnded(k.facts)) changed.insert(src);
    }
    return;
  }
  if (const auto* log = std::get_if<LogEvent>(&e)) {
    for (const LineFact& f : lineFacts(log->src, log->line)) {
      MinerFacts* m = miner(f.src.empty() ? log->src : f.src);
      if (!m) continue;
      applyFact(*m, f, now);
      changed.insert(m->src);
    }
  } else if (const auto* h = std::get_if<HashrateEvent>(&e)) {
    Kept* k = kept(h->src);
    if (!k) return;
    MinerFacts* m = &k->facts;
    m->now = h->now;
    m->avg60 = h->avg60;
    m->avg15m = h->avg15m;
    m->max = h->max;
    m->rateKnown = h->now > 0 || h->avg60 > 0;
    // A miner that hashes is past its preparation, whatever its log said.
    if (h->now > 0) {
      m->rateSum += h->now;
      ++m->rateCount;
      m->prepSince = 0;
      m->lastRate = h->now;
      m->lastRateAt = now;
      progressed(*m);
    }
    m->samples.push_back({now, h->now > 0 ? h->now : 0});
    ++k->samplesAdded;
    trim(*m, now);
    changed.insert(m->src);
  } else if (const auto* s = std::get_if<ShareEvent>(&e)) {
    Kept* k = kept(s->src);
    if (!k) return;
    MinerFacts* m = &k->facts;
    addMarks(*k, *s, now);
    m->accepted = s->accepted;
    m->rejected = s->rejected;
    m->shareAt = now;
    m->shareOk = s->ok;
    m->shareDiff = s->diff;
    m->shareMs = s->ms;
    m->shareReason = s->reason;
    trim(*m, now);
    changed.insert(m->src);
  } else if (const auto* r = std::get_if<ReadyEvent>(&e)) {
    MinerFacts* m = miner(r->src);
    if (!m) return;
    m->threads = r->threads;
    m->exited = false;
    changed.insert(m->src);
  } else if (const auto* n = std::get_if<NetEvent>(&e)) {
    MinerFacts* m = miner(n->src);
    if (!m) return;
    if (n->status == "online") netOnline(*m, n->detail);
    else netOffline(*m, n->detail, now);
    changed.insert(m->src);
  }
}

std::optional<std::string> FactsKeeper::changes(const std::string& src, FactsCursor& cursor) {
  auto found = miners_.find(src);
  if (found == miners_.end()) return std::nullopt;
  Kept& k = found->second;
  MinerFacts& m = k.facts;
  trim(m, wallMillis_());
  m.runSince = runSince_;
  m.runEnd = runEnd_;
  auto built = buildTimes_.last.find(src);
  m.prepLast = built == buildTimes_.last.end() ? 0 : built->second;
  auto fields = minerFields(m);
  if (!fields) return std::nullopt;
  FactsCursor::Sent& sent = cursor.miners[src];
  const bool full = sent.epoch != epoch_;
  FactFields moved;
  for (auto& [key, text] : *fields) {
    auto was = sent.fields.find(key);
    if (full || was == sent.fields.end() || was->second != text) moved.emplace_back(key, text);
  }
  // Points the reader has not had; those trimmed meanwhile it need not have.
  const uint64_t samplesFrom = k.samplesAdded - m.samples.size();
  const uint64_t sharesFrom = k.sharesAdded - m.shares.size();
  const size_t fromSample = full ? 0 : size_t(std::max(sent.samples, samplesFrom) - samplesFrom);
  size_t fromShare = full ? 0 : size_t(std::max(sent.shares, sharesFrom) - sharesFrom);
  // The last second sent comes again when its counts grew since.
  if (!full && sent.shares > sharesFrom && fromShare > 0 && fromShare <= m.shares.size()) {
    const MinerFacts::Mark& last = m.shares[fromShare - 1];
    if (last.accepted != sent.lastAccepted || last.rejected != sent.lastRejected) --fromShare;
  }
  if (!full && moved.empty() && fromSample >= m.samples.size() && fromShare >= m.shares.size()) return std::nullopt;
  auto record = minerRecord(m, full, moved, fromSample, fromShare);
  if (!record) return std::nullopt;
  if (full) sent.fields.clear();
  for (auto& [key, text] : moved) sent.fields[key] = std::move(text);
  sent.epoch = epoch_;
  sent.samples = k.samplesAdded;
  sent.shares = k.sharesAdded;
  sent.lastAccepted = m.shares.empty() ? 0 : m.shares.back().accepted;
  sent.lastRejected = m.shares.empty() ? 0 : m.shares.back().rejected;
  return record;
}

}  // namespace quarrow
