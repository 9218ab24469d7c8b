#include "quarrow/hub.h"

namespace quarrow {

bool SubscriberQueue::tryPush(std::string msg) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.size() >= kCapacity) return false;
    items_.push_back(std::move(msg));
  }
  cv_.notify_one();
  return true;
}

std::optional<std::string> SubscriberQueue::tryPop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (items_.empty()) return std::nullopt;
  std::string msg = std::move(items_.front());
  items_.pop_front();
  return msg;
}

std::optional<std::string> SubscriberQueue::waitPop(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return !items_.empty() || woken_; });
  woken_ = false;
  if (items_.empty()) return std::nullopt;
  std::string msg = std::move(items_.front());
  items_.pop_front();
  return msg;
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

void Hub::Publish(const Event& e) { Publish(std::vector<Event>{e}); }

void Hub::Publish(const std::vector<Event>& events) {
  std::lock_guard<std::mutex> lock(mu_);
  std::set<std::string> changed;
  for (const Event& e : events) deliver(e, changed);
  if (!facts_) return;
  for (const std::string& src : changed) {
    std::optional<std::string> text = toJson(facts_->facts(src));
    if (!text) continue;
    for (const auto& q : subs_) q->tryPush(*text);
  }
}

// Under mu_.
void Hub::deliver(const Event& e, std::set<std::string>& changed) {
  std::optional<std::string> text = toJson(e);
  if (!text) return;
  if (std::holds_alternative<LogEvent>(e)) {
    logs_.push_back(*text);
    while (logs_.size() > kBacklog) logs_.pop_front();
  }
  for (const auto& q : subs_) q->tryPush(*text);
  if (facts_) facts_->apply(e, changed);
}

void Hub::keepFacts(std::function<int64_t()> wallMillis) {
  std::lock_guard<std::mutex> lock(mu_);
  facts_ = std::make_unique<FactsKeeper>(std::move(wallMillis));
}

void Hub::ClearLogs() {
  std::lock_guard<std::mutex> lock(mu_);
  logs_.clear();
}

Hub::Subscription Hub::subscribe() {
  Subscription sub;
  sub.queue = std::make_shared<SubscriberQueue>();
  {
    std::lock_guard<std::mutex> lock(mu_);
    subs_.insert(sub.queue);
    if (facts_)
      for (const MinerFacts& m : facts_->all())
        if (auto text = toJson(m)) sub.facts.push_back(std::move(*text));
    sub.backlog.assign(logs_.begin(), logs_.end());
  }
  std::weak_ptr<SubscriberQueue> weak = sub.queue;
  sub.unsubscribe = [this, weak] {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto q = weak.lock()) subs_.erase(q);
  };
  return sub;
}

size_t Hub::subscriberCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return subs_.size();
}

}  // namespace quarrow
