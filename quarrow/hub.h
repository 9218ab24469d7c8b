// The event hub: every live record reaches the page through it.
//
// Publish serialises a record once, keeps the last 200 "log" messages as a
// backlog for late subscribers and offers the text to every subscriber queue
// without blocking: a full queue (512 messages) loses that message for that
// subscriber only. Safe to call from any thread.
//
// Once keepFacts is called, the hub also keeps what the page shows of each
// miner (facts.h): after the records of one Publish call, a "miner" record
// for each miner they changed; a new subscriber gets the current ones.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarrow/events.h"
#include "quarrow/facts.h"

namespace quarrow {

// Bounded queue of serialised messages with one reader (one event stream).
class SubscriberQueue {
 public:
  static constexpr size_t kCapacity = 512;

  // Adds a message unless the queue is full; never blocks.
  bool tryPush(std::string msg);
  // Takes a waiting message without blocking.
  std::optional<std::string> tryPop();
  // Waits up to timeout for a message; none on timeout or after wake().
  std::optional<std::string> waitPop(std::chrono::milliseconds timeout);
  // Makes a current (or the next) waitPop return at once, e.g. when the
  // stream's client has gone.
  void wake();
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> items_;
  bool woken_ = false;
};

class Hub {
 public:
  static constexpr size_t kBacklog = 200;

  struct Subscription {
    std::shared_ptr<SubscriberQueue> queue;
    std::vector<std::string> facts;     // serialised "miner" records, one per miner known
    std::vector<std::string> backlog;   // serialised log events, oldest first
    std::function<void()> unsubscribe;  // removes the queue; safe to call twice
  };

  // Serialises and delivers a record; a record that cannot be serialised is
  // dropped silently.
  void Publish(const Event& e);
  // Publishes records in order, as one: the "miner" records they change
  // follow the last of them (a line's log event and the events read from it).
  void Publish(const std::vector<Event>& events);
  // Starts keeping the miners' facts, with the clock of their times.
  void keepFacts(std::function<int64_t()> wallMillis);
  // Empties the log backlog.
  void ClearLogs();
  // Registers a new queue and copies the facts and the backlog in one hold of
  // the lock, so no message is lost or repeated between them and the queue.
  Subscription subscribe();

  size_t subscriberCount() const;

 private:
  mutable std::mutex mu_;
  std::set<std::shared_ptr<SubscriberQueue>> subs_;
  void deliver(const Event& e, std::set<std::string>& changed);

  std::deque<std::string> logs_;
  std::unique_ptr<FactsKeeper> facts_;
};

}  // namespace quarrow
