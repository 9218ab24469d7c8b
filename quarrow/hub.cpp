/*
 * Fans published records out to each reader's queue, and keeps the miner facts and a log backlog
 * for readers that join late. Publish holds the hub lock while it turns each record into stream
 * JSON, keeps log lines in a bounded backlog, pushes the text into every SubscriberQueue and hands
 * the record to the FactsKeeper. It then marks the miners whose facts changed in each queue. A
 * queue drops its oldest lines and shares past a byte budget, replaces older copies of a state,
 * and paces lines, shares and miner marks. A reader's thread waits in waitFor, then calls
 * Hub::take, which empties the queue and turns due marks into facts records through the reader's
 * cursor.
 */
#include "quarrow/hub.h"

#include <algorithm>
#include <limits>

#include "quarrow/jsonwrite.h"
#include "quarrow/utf8.h"

namespace quarrow {

// Only droppable items count toward bytes_ and waiting. With replaceStates, a state first removes
// the older queued state with the same key, so at most one copy per key waits and the newest goes
// to the end.
void SubscriberQueue::push(std::string text, Kind kind, const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (kind == Kind::kState && options_.replaceStates) {
      for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->kind == Kind::kState && it->key == key) {
          items_.erase(it);
          break;
        }
      }
    } else if (droppable(kind)) {
      bytes_ += text.size();
      ++allowance_[slot(kind)].waiting;
    }
    items_.push_back(Item{std::move(text), kind, key});
    // The oldest lines and shares make room; states and events stay. One
    // that the rate would leave out anyway (more of its kind wait than it
    // gives places now) is counted as left out, not as the reader's loss.
    for (auto it = items_.begin(); bytes_ > options_.byteBudget && it != items_.end();) {
      if (!droppable(it->kind)) {
        ++it;
        continue;
      }
      Allowance& a = allowance_[slot(it->kind)];
      const bool line = it->kind == Kind::kLine;
      // a.waiting still includes the item being dropped, so with 30 lines waiting and 20 places,
      // dropping the oldest counts it as left out.
      if (double(a.waiting) > placesLocked(a, std::chrono::steady_clock::now()))
        ++(line ? leftOutLines_ : leftOutShares_);
      else
        ++(line ? skippedLines_ : skippedShares_);
      bytes_ -= it->text.size();
      --a.waiting;
      it = items_.erase(it);
    }
  }
  // Notified after the lock is released so that the woken reader can take the lock at once.
  cv_.notify_one();
}

void SubscriberQueue::markMiner(const std::string& src) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    Mark& m = marks_[src];
    // Only the first mark since the last take notifies; later ones change nothing until take
    // clears the mark.
    if (m.set) return;
    m.set = true;
  }
  cv_.notify_one();
}

// A mark never given is due at once, while one given before waits kMarkEvery from that time. Each
// miner's record therefore reaches a reader at most once per kMarkEvery.
std::chrono::steady_clock::time_point SubscriberQueue::marksDueLocked() const {
  auto due = std::chrono::steady_clock::time_point::max();
  for (const auto& [src, m] : marks_)
    if (m.set) due = std::min(due, m.given ? m.givenAt + kMarkEvery : std::chrono::steady_clock::time_point::min());
  return due;
}

// Projects the allowance at now without changing it. With no rate there is no limit, and before
// the first take the bucket is full. Otherwise places grow by rate per second, up to rate. With
// rate 50, 10 places and 0.2 s since the refill, places are 20.
double SubscriberQueue::placesLocked(const Allowance& a, std::chrono::steady_clock::time_point now) const {
  const double rate = double(options_.linesPerSecond);
  if (!rate) return std::numeric_limits<double>::infinity();
  if (!started_) return rate;
  const double more = now > refilledAt_ ? rate * std::chrono::duration<double>(now - refilledAt_).count() : 0;
  return std::min(rate, a.places + more);
}

void SubscriberQueue::refillLocked(std::chrono::steady_clock::time_point now) {
  const double rate = double(options_.linesPerSecond);
  if (!started_) {
    for (Allowance& a : allowance_) a.places = rate;
    started_ = true;
  } else if (now > refilledAt_) {
    const double more = rate * std::chrono::duration<double>(now - refilledAt_).count();
    for (Allowance& a : allowance_) a.places = std::min(rate, a.places + more);
  }
  // refilledAt_ only moves forward, so a now earlier than the last refill adds nothing.
  refilledAt_ = std::max(refilledAt_, now);
}

std::chrono::steady_clock::time_point SubscriberQueue::linesDueLocked() const {
  using Clock = std::chrono::steady_clock;
  auto due = Clock::time_point::max();
  if (leftOutLines_ || leftOutShares_) due = leftOutSaidAt_ + kLineRound;
  if (!allowance_[0].waiting && !allowance_[1].waiting) return due;
  if (!options_.linesPerSecond || !started_) return Clock::time_point::min();
  for (const Allowance& a : allowance_) {
    if (!a.waiting) continue;
    const double short_ = std::max(0.0, 1.0 - a.places) / double(options_.linesPerSecond);
    due = std::min(due, refilledAt_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(short_)));
  }
  return std::max(due, takenAt_ + kLineRound);
}

SubscriberQueue::Batch SubscriberQueue::take(std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  Batch b;
  // Of the lines and shares, the newest that have a place go.
  size_t leave[2] = {0, 0};
  if (options_.linesPerSecond) {
    refillLocked(now);
    for (int k = 0; k < 2; ++k) {
      Allowance& a = allowance_[k];
      const size_t places = size_t(a.places);
      leave[k] = a.waiting > places ? a.waiting - places : 0;
      a.places -= double(a.waiting - leave[k]);
    }
  }
  b.messages.reserve(items_.size());
  for (Item& item : items_) {
    if (droppable(item.kind) && leave[slot(item.kind)] > 0) {
      --leave[slot(item.kind)];
      ++(item.kind == Kind::kLine ? leftOutLines_ : leftOutShares_);
      continue;
    }
    b.messages.push_back(std::move(item.text));
  }
  items_.clear();
  bytes_ = 0;
  for (Allowance& a : allowance_) a.waiting = 0;
  takenAt_ = now;
  // Left-out counts are reported at most once per kLineRound and keep growing between reports;
  // skipped counts go out with every batch.
  if ((leftOutLines_ || leftOutShares_) && now >= leftOutSaidAt_ + kLineRound) {
    b.leftOutLines = leftOutLines_;
    b.leftOutShares = leftOutShares_;
    leftOutLines_ = leftOutShares_ = 0;
    leftOutSaidAt_ = now;
  }
  b.skippedLines = skippedLines_;
  b.skippedShares = skippedShares_;
  skippedLines_ = skippedShares_ = 0;
  // Each set mark that has waited out kMarkEvery is handed over and cleared. One still within its
  // wait stays set for a later take.
  for (auto& [src, m] : marks_) {
    if (!m.set || (m.given && now < m.givenAt + kMarkEvery)) continue;
    b.miners.push_back(src);
    m.set = false;
    m.given = true;
    m.givenAt = now;
  }
  return b;
}

// Returns true when something is due, and false when the deadline passes or wake() interrupts
// first. Each wait ends at the deadline or the next due time, whichever is sooner, and
// notifications from push and markMiner make it check again.
bool SubscriberQueue::waitFor(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(mu_);
  const auto deadline = Clock::now() + timeout;
  bool due = false;
  for (;;) {
    const auto now = Clock::now();
    const auto next = std::min(linesDueLocked(), marksDueLocked());
    // Lines that fill half the budget are due too: the rate then leaves out
    // the older of them, and only a reader that does not read loses any to
    // the budget.
    due = statesWaitLocked() || skippedLines_ || skippedShares_ || next <= now || bytes_ >= options_.byteBudget / 2;
    if (due || woken_ || now >= deadline) break;
    cv_.wait_until(lock, std::min(deadline, next));
  }
  // woken_ is cleared on every return, so a wake counts for one wait only.
  woken_ = false;
  return due;
}

void SubscriberQueue::wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock so that a waiter between its check and its wait cannot miss it.
    woken_ = true;
  }
  cv_.notify_all();
}

size_t SubscriberQueue::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_.size();
}

size_t SubscriberQueue::bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

namespace {

// How a record waits in a queue: its kind, and for a state the key that a
// newer copy replaces.
struct Placement {
  SubscriberQueue::Kind kind;
  std::string key;
};

// State keys carry the source for hashrate, ready and net, so a newer record of one miner replaces
// only that miner's older one. Health, state and metrics each have a single key.
struct Place {
  using K = SubscriberQueue::Kind;
  Placement operator()(const Health&) const { return {K::kState, "health"}; }
  Placement operator()(const State&) const { return {K::kState, "state"}; }
  Placement operator()(const LogEvent&) const { return {K::kLine, ""}; }
  Placement operator()(const ResetEvent&) const { return {K::kEvent, ""}; }
  Placement operator()(const Metrics&) const { return {K::kState, "metrics"}; }
  Placement operator()(const HashrateEvent& e) const { return {K::kState, "hashrate/" + e.src}; }
  Placement operator()(const ShareEvent&) const { return {K::kShare, ""}; }
  Placement operator()(const ReadyEvent& e) const { return {K::kState, "ready/" + e.src}; }
  Placement operator()(const NetEvent& e) const { return {K::kState, "net/" + e.src}; }
};

// The record as a stream carries it: texts from outside cut to what a page
// draws.
std::optional<std::string> streamJson(const Event& e) {
  // Long texts are cut with cutText: log lines to kPageLineChars, and share reasons and net
  // details to kPageQuoteChars. Other records are rendered as they are.
  if (const auto* log = std::get_if<LogEvent>(&e); log && log->line.size() > kPageLineChars)
    return toJson(LogEvent{log->src, cutText(log->line, kPageLineChars)});
  if (const auto* share = std::get_if<ShareEvent>(&e); share && share->reason.size() > kPageQuoteChars) {
    ShareEvent cut = *share;
    cut.reason = cutText(share->reason, kPageQuoteChars);
    return toJson(cut);
  }
  if (const auto* net = std::get_if<NetEvent>(&e); net && net->detail.size() > kPageQuoteChars)
    return toJson(NetEvent{net->src, net->status, cutText(net->detail, kPageQuoteChars)});
  return toJson(e);
}

}  // namespace

void Hub::Publish(const Event& e) { Publish(std::vector<Event>{e}); }

// The whole batch is delivered under one lock. Each changed miner is marked once per queue after
// all records are applied, however many records touched it.
void Hub::Publish(const std::vector<Event>& events) {
  std::lock_guard<std::mutex> lock(mu_);
  std::set<std::string> changed;
  for (const Event& e : events) deliver(e, changed);
  for (const std::string& src : changed)
    for (const auto& q : subs_) q->markMiner(src);
}

// Under mu_.
void Hub::deliver(const Event& e, std::set<std::string>& changed) {
  std::optional<std::string> text = streamJson(e);
  // A record with no stream text is dropped whole: it is not kept, queued or applied to the facts.
  if (!text) return;
  const Placement place = std::visit(Place{}, e);
  if (std::holds_alternative<LogEvent>(e)) {
    // The backlog keeps only the last kBacklog lines, while logTotal_ counts every line of the
    // epoch, so a reader can tell how many were not kept.
    logs_.push_back(*text);
    while (logs_.size() > kBacklog) logs_.pop_front();
    ++logTotal_;
  } else if (std::holds_alternative<ResetEvent>(e)) {
    // A new log epoch; a reader counts its lines from here.
    logTotal_ = 0;
    ++logEpoch_;
  }
  for (const auto& q : subs_) q->push(*text, place.kind, place.key);
  // Queues get the record before the facts change; the marks that follow in Publish prompt readers
  // to fetch the new facts.
  if (facts_) facts_->apply(e, changed);
}

void Hub::keepFacts(std::function<int64_t()> wallMillis, FactsKeeper::BuildTimes buildTimes) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces any earlier keeper, so the facts that keeper held are lost.
  facts_ = std::make_unique<FactsKeeper>(std::move(wallMillis), std::move(buildTimes));
}

void Hub::ClearLogs() {
  std::lock_guard<std::mutex> lock(mu_);
  // The log epoch stays; only the kept lines and their count go.
  logs_.clear();
  logTotal_ = 0;
}

Hub::Subscription Hub::subscribe(SubscriberQueue::Options options) {
  Subscription sub;
  sub.queue = std::make_shared<SubscriberQueue>(options);
  {
    // Registration, the first facts records and the backlog snapshot all happen under the hub
    // lock, which Publish also takes. Each record therefore lands either in the snapshot or in the
    // queue.
    std::lock_guard<std::mutex> lock(mu_);
    subs_.insert(sub.queue);
    if (facts_)
      for (const char* src : {"cpu", "gpu"})
        if (auto text = facts_->changes(src, sub.cursor)) sub.facts.push_back(std::move(*text));
    sub.backlog.assign(logs_.begin(), logs_.end());
    sub.logEpoch = logEpoch_;
    sub.logTotal = logTotal_;
  }
  // The weak pointer lets the queue's owners free it. Because unsubscribe captures this, it must
  // run only while the hub lives.
  std::weak_ptr<SubscriberQueue> weak = sub.queue;
  sub.unsubscribe = [this, weak] {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto q = weak.lock()) subs_.erase(q);
  };
  return sub;
}

std::optional<std::string> Hub::changes(const std::string& src, FactsCursor& cursor) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!facts_) return std::nullopt;
  return facts_->changes(src, cursor);
}

// Locks the hub, then the queue, the same order Publish uses. Marks from the batch join the
// caller's due set. Each due miner that ready accepts gets its changes record and leaves the set
// even when nothing changed; the others stay due for a later take.
Hub::Next Hub::take(Subscription& sub, std::set<std::string>& due,
                    const std::function<bool(const std::string&)>& ready, std::chrono::steady_clock::time_point now) {
  Next next;
  std::lock_guard<std::mutex> lock(mu_);
  next.batch = sub.queue->take(now);
  due.insert(next.batch.miners.begin(), next.batch.miners.end());
  for (auto it = due.begin(); it != due.end();) {
    if (!ready(*it)) {
      ++it;
      continue;
    }
    if (facts_)
      if (auto record = facts_->changes(*it, sub.cursor)) next.records.push_back(std::move(*record));
    it = due.erase(it);
  }
  return next;
}

size_t Hub::subscriberCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return subs_.size();
}

// Zero members are left out, so 3 lines, no shares and rate 50 give
// {"t":"skipped","lines":3,"rate":50}.
std::string skippedJson(int64_t lines, int64_t shares, size_t rate) {
  std::string out = "{\"t\":\"skipped\"";
  if (lines) {
    out += ",\"lines\":";
    appendJsonInt(out, lines);
  }
  if (shares) {
    out += ",\"shares\":";
    appendJsonInt(out, shares);
  }
  if (rate) {
    out += ",\"rate\":";
    appendJsonInt(out, int64_t(rate));
  }
  out += '}';
  return out;
}

// Epoch 2, 100 lines and total 1500 give {"t":"backlog","epoch":2,"lines":100,"total":1500}.
std::string backlogJson(uint64_t epoch, size_t lines, int64_t total) {
  std::string out = "{\"t\":\"backlog\",\"epoch\":";
  appendJsonInt(out, int64_t(epoch));
  out += ",\"lines\":";
  appendJsonInt(out, int64_t(lines));
  out += ",\"total\":";
  appendJsonInt(out, total);
  out += '}';
  return out;
}

}  // namespace quarrow
