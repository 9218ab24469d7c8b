// The event hub: every live record reaches the page through it.
//
// Publish serialises a record once, keeps the last 200 "log" messages as a
// backlog for late subscribers and offers the text to every subscriber queue
// without blocking. Safe to call from any thread.
//
// A queue never loses a record that carries a state: "health", "state",
// "metrics", and per miner "hashrate", "ready" and "net" replace their
// waiting older copy, so at most one of each waits; a "reset" is never
// dropped nor replaced. "log" and "share"
// messages queue in order within a byte budget; past it the oldest waiting
// ones are dropped and counted, and the reader is told how many (a
// "skipped" record, SubscriberQueue::Batch). A reader is also given at most
// kLinesPerSecond of each a second, whatever the miners print: of those
// waiting past that, the newest go and the older are left out, counted
// apart. So what a stream carries a second has a bound that does not grow
// with the miners' rate or their lines' length: a "log" line goes cut to
// what a page draws (kPageLineChars), a share's reason and a pool's detail to
// kPageQuoteChars (events.h); the backlog and the facts keeper read them
// whole or cut as they need.
//
// Once keepFacts is called, the hub also keeps what the page shows of each
// miner (facts.h). A record that changes a miner's facts marks that miner in
// every queue; the reader then takes the record that brings it up to date
// together with what waits in its queue (take), so however many changes came
// it sends one, of the latest facts, and never ahead of a "reset" that
// waits. A new subscriber gets the whole records of the miners known.
//
// The hub counts the "log" messages published since the backlog was last
// emptied or a "reset" went out (each "reset" begins a new log epoch), so
// that a reader that opens again can tell how many lines it never got.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarrow/events.h"
#include "quarrow/facts.h"

namespace quarrow {

// The messages waiting for one event stream; one reader, any number of
// writers, never blocks a writer.
class SubscriberQueue {
 public:
  // Waiting "log" and "share" messages take at most this many bytes of text.
  static constexpr size_t kByteBudget = 64 * 1024;
  // "log" messages a reader is given a second, and "share" messages apart; a
  // burst of this many goes at once. A page adds its log's lines four times
  // a second and shows a few dozen: more than a person reads, and far below
  // what costs a page (or its web engine) time.
  static constexpr size_t kLinesPerSecond = 100;
  // Lines and shares alone wake the reader at most this often, so that those
  // of a flood go a round at a time; a state wakes it at once. The count of
  // those left out goes at most this often too.
  static constexpr std::chrono::milliseconds kLineRound{100};
  // A miner's mark is given at most this often: the reader sends a record of
  // the latest facts, whatever number of changes came meanwhile.
  static constexpr std::chrono::milliseconds kMarkEvery{250};

  struct Options {
    size_t byteBudget = kByteBudget;
    // False keeps every state record too, in order (a reader that needs all
    // of them, such as a test's log of events).
    bool replaceStates = true;
    // 0: every line and share is given (within the byte budget).
    size_t linesPerSecond = kLinesPerSecond;
  };
  SubscriberQueue() = default;
  explicit SubscriberQueue(Options options) : options_(options) {}

  enum class Kind {
    kLine,   // a "log" message: may be dropped, counted as a line
    kShare,  // a "share" message: may be dropped, counted as a share
    kState,  // a record that carries a state: replaces its waiting copy
    kEvent,  // a record every reader gets, in order ("reset"): never dropped nor replaced
  };
  // Adds a message. A kState message removes a waiting one with the same key
  // and goes last; a kEvent message goes last; a kLine or kShare message goes
  // last, then the oldest waiting lines and shares are dropped until they fit
  // the budget.
  void push(std::string text, Kind kind, const std::string& key = std::string());
  // Marks a miner whose facts changed; the mark is given by the first take
  // at least kMarkEvery after the one that last gave this miner's.
  void markMiner(const std::string& src);

  // Everything that was waiting, in order.
  struct Batch {
    std::vector<std::string> messages;
    int64_t skippedLines = 0, skippedShares = 0;  // dropped before these messages: the reader fell behind
    int64_t leftOutLines = 0, leftOutShares = 0;  // left out: more came than a reader is given a second
    std::vector<std::string> miners;              // miners whose facts changed, their mark due
    bool empty() const {
      return messages.empty() && !skippedLines && !skippedShares && !leftOutLines && !leftOutShares && miners.empty();
    }
  };
  // Takes everything due at now, without blocking: every state and event,
  // the miners' marks that are due, and of the lines and shares the newest
  // that the rate allows (the older ones are left out, and counted in a
  // batch at most every kLineRound).
  Batch take(std::chrono::steady_clock::time_point now);
  Batch take() { return take(std::chrono::steady_clock::now()); }
  // Waits up to timeout until something is due, or for wake(); takes nothing.
  // A state or event is due at once, a mark as markMiner says; lines and
  // shares once the rate gives one of them a place and kLineRound has passed
  // since the last take, or once they fill half the byte budget.
  // True when something is due.
  bool waitFor(std::chrono::milliseconds timeout);
  // Makes a current (or the next) waitFor return at once, e.g. when the stream's
  // client has gone.
  void wake();

  size_t size() const;   // messages waiting
  size_t bytes() const;  // bytes of the "log" and "share" messages waiting

 private:
  struct Item {
    std::string text;
    Kind kind;
    std::string key;
  };
  // The places the rate gives lines (0) and shares (1): they fill at
  // linesPerSecond up to that many.
  struct Allowance {
    double places = 0;
    size_t waiting = 0;  // messages of the kind in items_
  };
  // A miner's mark: set, and when it was last given.
  struct Mark {
    bool set = false;
    bool given = false;
    std::chrono::steady_clock::time_point givenAt{};
  };
  static bool droppable(Kind k) { return k == Kind::kLine || k == Kind::kShare; }
  static int slot(Kind k) { return k == Kind::kLine ? 0 : 1; }
  // The places a's kind would have at now.
  double placesLocked(const Allowance& a, std::chrono::steady_clock::time_point now) const;
  void refillLocked(std::chrono::steady_clock::time_point now);
  // When the lines or shares waiting (or the count of those left out) are
  // due, and when the first mark is; max() when none waits.
  std::chrono::steady_clock::time_point linesDueLocked() const;
  std::chrono::steady_clock::time_point marksDueLocked() const;
  bool statesWaitLocked() const { return items_.size() > allowance_[0].waiting + allowance_[1].waiting; }

  Options options_;  // set once, by the constructor
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  size_t bytes_ = 0;
  int64_t skippedLines_ = 0, skippedShares_ = 0;
  int64_t leftOutLines_ = 0, leftOutShares_ = 0;  // not yet counted in a batch
  Allowance allowance_[2];
  std::chrono::steady_clock::time_point refilledAt_{}, takenAt_{}, leftOutSaidAt_{};
  bool started_ = false;  // refilledAt_ is set
  std::map<std::string, Mark> marks_;
  bool woken_ = false;
};

class Hub {
 public:
  static constexpr size_t kBacklog = 200;

  struct Subscription {
    std::shared_ptr<SubscriberQueue> queue;
    std::vector<std::string> facts;     // whole "miner" records, one per miner known
    std::vector<std::string> backlog;   // serialised log events, oldest first
    uint64_t logEpoch = 0;              // the log epoch of the backlog
    int64_t logTotal = 0;               // "log" messages of that epoch, the backlog's included
    FactsCursor cursor;                 // what the facts above gave the reader
    std::function<void()> unsubscribe;  // removes the queue; safe to call twice
  };

  // What a reader writes next: the messages that waited, then the records
  // that bring it up to date with the miners whose facts changed.
  struct Next {
    SubscriberQueue::Batch batch;
    std::vector<std::string> records;  // "miner" records, after batch's messages
  };

  // Serialises and delivers a record; a record that cannot be serialised is
  // dropped silently.
  void Publish(const Event& e);
  // Publishes records in order, as one: the miners they change are marked
  // after the last of them (a line's log event and the events read from it).
  void Publish(const std::vector<Event>& events);
  // Starts keeping the miners' facts, with the clock of their times and the
  // miners' last data build times.
  void keepFacts(std::function<int64_t()> wallMillis, FactsKeeper::BuildTimes buildTimes = {});
  // Empties the log backlog, and restarts its count.
  void ClearLogs();
  // Registers a new queue and copies the facts and the backlog in one hold of
  // the lock, so no message is lost or repeated between them and the queue.
  Subscription subscribe(SubscriberQueue::Options options = SubscriberQueue::Options());
  // The "miner" record that brings a subscriber at cursor up to date with the
  // facts of src (FactsKeeper::changes); none when nothing changed.
  std::optional<std::string> changes(const std::string& src, FactsCursor& cursor);
  // Takes what waits in sub's queue and, in the same hold of the lock, the
  // records of the miners in due, and of those the batch marks, for which
  // ready(src) is true; the others are left in due. No record published
  // meanwhile can fall between the two: a "reset" in the batch comes before
  // the whole records that follow it.
  Next take(Subscription& sub, std::set<std::string>& due, const std::function<bool(const std::string&)>& ready,
            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  size_t subscriberCount() const;

 private:
  mutable std::mutex mu_;
  std::set<std::shared_ptr<SubscriberQueue>> subs_;
  void deliver(const Event& e, std::set<std::string>& changed);

  std::deque<std::string> logs_;
  uint64_t logEpoch_ = 1;  // moves on at every "reset"
  int64_t logTotal_ = 0;   // "log" messages since ClearLogs or the last "reset"
  std::unique_ptr<FactsKeeper> facts_;
};

// The "skipped" record: how many "log" and "share" messages a stream dropped
// because its reader fell behind; a count of 0 is left out. With a rate
// (SubscriberQueue::kLinesPerSecond), those it left out because more came
// than it gives a reader a second:
// {"t":"skipped","lines":L,"shares":S,"rate":R}.
std::string skippedJson(int64_t lines, int64_t shares, size_t rate = 0);

// The "backlog" record, before a new stream's log backlog: the log epoch,
// the lines of the backlog and the "log" messages of the epoch so far, the
// backlog's included: {"t":"backlog","epoch":E,"lines":B,"total":T}.
std::string backlogJson(uint64_t epoch, size_t lines, int64_t total);

}  // namespace quarrow
