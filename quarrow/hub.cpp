#include "quarrow/hub.h"

#include "quarrow/jsonwrite.h"

namespace quarrow {

void SubscriberQueue::push(std::string text, Kind kind, const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto droppable = [](Kind k) { return k == Kind::kLine || k == Kind::kShare; };
    if (kind == Kind::kState && options_.replaceStates) {
      for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->kind == Kind::kState && it->key == key) {
          items_.erase(it);
          break;
        }
      }
    } else if (droppable(kind)) {
      bytes_ += text.size();
    }
    items_.push_back(Item{std::move(text), kind, key});
    // The oldest lines and shares make room; states and events stay.
    for (auto it = items_.begin(); bytes_ > options_.byteBudget && it != items_.end();) {
      if (!droppable(it->kind)) {
        ++it;
        continue;
      }
      bytes_ -= it->text.size();
      ++(it->kind == Kind::kLine ? skippedLines_ : skippedShares_);
      it = items_.erase(it);
    }
  }
  cv_.notify_one();
}

void SubscriberQueue::markMiner(const std::string& src) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!miners_.insert(src).second) return;
  }
  cv_.notify_one();
}

SubscriberQueue::Batch SubscriberQueue::takeLocked() {
  Batch b;
  b.messages.reserve(items_.size());
  for (Item& item : items_) b.messages.push_back(std::move(item.text));
  items_.clear();
  bytes_ = 0;
  b.skippedLines = skippedLines_;
  b.skippedShares = skippedShares_;
  skippedLines_ = skippedShares_ = 0;
  b.miners.assign(miners_.begin(), miners_.end());
  miners_.clear();
  return b;
}

SubscriberQueue::Batch SubscriberQueue::take() {
  std::lock_guard<std::mutex> lock(mu_);
  return takeLocked();
}

bool SubscriberQueue::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return waitingLocked() || woken_; });
  woken_ = false;
  return waitingLocked();
}

void SubscriberQueue::wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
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

}  // namespace

void Hub::Publish(const Event& e) { Publish(std::vector<Event>{e}); }

void Hub::Publish(const std::vector<Event>& events) {
  std::lock_guard<std::mutex> lock(mu_);
  std::set<std::string> changed;
  for (const Event& e : events) deliver(e, changed);
  for (const std::string& src : changed)
    for (const auto& q : subs_) q->markMiner(src);
}

// Under mu_.
void Hub::deliver(const Event& e, std::set<std::string>& changed) {
  std::optional<std::string> text = toJson(e);
  if (!text) return;
  const Placement place = std::visit(Place{}, e);
  if (std::holds_alternative<LogEvent>(e)) {
    logs_.push_back(*text);
    while (logs_.size() > kBacklog) logs_.pop_front();
    ++logTotal_;
  } else if (std::holds_alternative<ResetEvent>(e)) {
    // A new log epoch; a reader counts its lines from here.
    logTotal_ = 0;
    ++logEpoch_;
  }
  for (const auto& q : subs_) q->push(*text, place.kind, place.key);
  if (facts_) facts_->apply(e, changed);
}

void Hub::keepFacts(std::function<int64_t()> wallMillis, FactsKeeper::BuildTimes buildTimes) {
  std::lock_guard<std::mutex> lock(mu_);
  facts_ = std::make_unique<FactsKeeper>(std::move(wallMillis), std::move(buildTimes));
}

void Hub::ClearLogs() {
  std::lock_guard<std::mutex> lock(mu_);
  logs_.clear();
  logTotal_ = 0;
}

Hub::Subscription Hub::subscribe(SubscriberQueue::Options options) {
  Subscription sub;
  sub.queue = std::make_shared<SubscriberQueue>(options);
  {
    std::lock_guard<std::mutex> lock(mu_);
    subs_.insert(sub.queue);
    if (facts_)
      for (const char* src : {"cpu", "gpu"})
        if (auto text = facts_->changes(src, sub.cursor)) sub.facts.push_back(std::move(*text));
    sub.backlog.assign(logs_.begin(), logs_.end());
    sub.logEpoch = logEpoch_;
    sub.logTotal = logTotal_;
  }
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

Hub::Next Hub::take(Subscription& sub, std::set<std::string>& due,
                    const std::function<bool(const std::string&)>& ready) {
  Next next;
  std::lock_guard<std::mutex> lock(mu_);
  next.batch = sub.queue->take();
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

std::string skippedJson(int64_t lines, int64_t shares) {
  std::string out = "{\"t\":\"skipped\"";
  if (lines) {
    out += ",\"lines\":";
    appendJsonInt(out, lines);
  }
  if (shares) {
    out += ",\"shares\":";
    appendJsonInt(out, shares);
  }
  out += '}';
  return out;
}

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
