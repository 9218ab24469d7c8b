// Test doubles of the Rig: a clock moved by hand and a recorder of the
// messages the hub publishes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quarrow/hub.h"
#include "quarrow/rig.h"

#include "test_time_scale.h"

namespace quarrow_test {

// Time stands still until advance(); timers fire inside advance().
class ManualClock : public quarrow::Clock {
 public:
  Time now() override {
    std::lock_guard<std::mutex> lock(mu_);
    // Time starts one hour past the clock's zero and moves only with offset_, so advance(30s)
    // makes now() return Time{} + 1h + 30s.
    return Time{} + std::chrono::hours(1) + offset_;
  }
  int64_t wallMillis() override {
    std::lock_guard<std::mutex> lock(mu_);
    return 1700000000000 + std::chrono::duration_cast<std::chrono::milliseconds>(offset_).count();
  }
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Timers are keyed by their absolute due offset, not by the delay, so after(3s) at offset 10s
    // is due at 13s.
    timers_.emplace(offset_ + delay, std::move(fn));
  }
  void advance(std::chrono::milliseconds d) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard<std::mutex> lock(mu_);
      offset_ += d;
      // Pops every timer due at or before the new offset, earliest first; a timer due at 13s fires
      // on an advance that reaches exactly 13s.
      while (!timers_.empty() && timers_.begin()->first <= offset_) {
        due.push_back(std::move(timers_.begin()->second));
        timers_.erase(timers_.begin());
      }
    }
    // Callbacks run outside the lock because they may call after() or now() on this clock, and
    // std::mutex is not recursive. A timer a callback adds with zero delay waits for the next
    // advance().
    for (auto& fn : due) fn();
  }
  size_t pendingTimers() {
    std::lock_guard<std::mutex> lock(mu_);
    return timers_.size();
  }

 private:
  std::mutex mu_;
  std::chrono::milliseconds offset_{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> timers_;
};

// Collects every message published to a hub, parsed.
class EventLog {
 public:
  explicit EventLog(quarrow::Hub& hub) : sub_(hub.subscribe({SIZE_MAX, false, 0})) {}
  ~EventLog() { sub_.unsubscribe(); }

  std::vector<nlohmann::json> all() {
    drain();
    return events_;
  }
  // The messages as published.
  std::vector<std::string> texts() {
    drain();
    return texts_;
  }
  std::vector<nlohmann::json> ofType(const std::string& t) {
    std::vector<nlohmann::json> out;
    for (const auto& e : all())
      if (e.value("t", "") == t) out.push_back(e);
    return out;
  }
  // Lines said by the controller, without their time stamp.
  std::vector<std::string> said() {
    std::vector<std::string> out;
    for (const auto& e : ofType("log")) {
      if (e.value("src", "") != "app") continue;
      std::string line = e.value("line", "");
      // 12 is the length of "]  quarrow  ", so what follows the stamp is kept; a line without that
      // marker is kept whole.
      auto at = line.find("]  quarrow  ");
      out.push_back(at == std::string::npos ? line : line.substr(at + 12));
    }
    return out;
  }
  size_t countSaid(const std::string& text) {
    size_t n = 0;
    for (const auto& s : said()) n += s == text;
    return n;
  }
  // Polls until pred holds or the timeout passes.
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // Returns true at once if pred already holds, and otherwise checks pred again every 10 ms.
    auto until = std::chrono::steady_clock::now() + qs_test::scaled(timeout);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void drain() {
    // Each take returns only the messages not yet taken, so they are appended and all() returns
    // everything since construction; a message that is not valid JSON makes parse throw.
    for (const std::string& m : sub_.queue->take().messages) {
      events_.push_back(nlohmann::json::parse(m));
      texts_.push_back(m);
    }
  }
  quarrow::Hub::Subscription sub_;
  std::vector<nlohmann::json> events_;
  std::vector<std::string> texts_;
};

}  // namespace quarrow_test
