#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>

#include "quarrow/hub.h"
#include "quarrow/page_replay.h"

namespace quarrow {
namespace {

std::string logJson(int i) { return *toJson(LogEvent{"cpu", "line " + std::to_string(i)}); }

std::vector<std::string> drain(SubscriberQueue& q) { return q.take().messages; }

// Waits up to timeout for anything (or a wake), then takes what waits, as a
// stream does.
SubscriberQueue::Batch waitAndTake(SubscriberQueue& q, std::chrono::milliseconds timeout) {
  q.waitFor(timeout);
  return q.take();
}

TEST(Hub, BacklogKeepsTheLast200LogMessagesInOrder) {
  Hub hub;
  hub.Publish(Health{"ac", -1, "nominal", false});
  for (int i = 1; i <= 250; ++i) hub.Publish(LogEvent{"cpu", "line " + std::to_string(i)});
  hub.Publish(ResetEvent{});  // not a log message: never kept
  auto sub = hub.subscribe();
  ASSERT_EQ(sub.backlog.size(), 200u);
  EXPECT_EQ(sub.backlog.front(), logJson(51));
  EXPECT_EQ(sub.backlog.back(), logJson(250));
  for (size_t i = 0; i < sub.backlog.size(); ++i) EXPECT_EQ(sub.backlog[i], logJson(int(i) + 51));
  EXPECT_EQ(sub.queue->size(), 0u);
  sub.unsubscribe();
}

TEST(Hub, The201stLogLinePushesOutTheFirst) {
  Hub hub;
  for (int i = 1; i <= 200; ++i) hub.Publish(LogEvent{"cpu", "line " + std::to_string(i)});
  EXPECT_EQ(hub.subscribe().backlog.front(), logJson(1));
  hub.Publish(LogEvent{"cpu", "line 201"});
  auto backlog = hub.subscribe().backlog;
  ASSERT_EQ(backlog.size(), 200u);
  EXPECT_EQ(backlog.front(), logJson(2));
  EXPECT_EQ(backlog.back(), logJson(201));
}

TEST(Hub, ClearLogsEmptiesTheBacklogForLaterSubscribers) {
  Hub hub;
  hub.Publish(LogEvent{"cpu", "before"});
  hub.ClearLogs();
  hub.Publish(ResetEvent{});
  hub.Publish(LogEvent{"cpu", "after"});
  auto sub = hub.subscribe();
  ASSERT_EQ(sub.backlog.size(), 1u);
  EXPECT_EQ(sub.backlog[0], R"({"t":"log","src":"cpu","line":"after"})");
}

TEST(Hub, EverySubscriberGetsEveryMessageOnce) {
  Hub hub;
  std::vector<Hub::Subscription> subs;
  for (int i = 0; i < 8; ++i) subs.push_back(hub.subscribe());
  hub.Publish(NetEvent{"gpu", "online", "h:1"});
  hub.Publish(LogEvent{"gpu", "x"});
  for (auto& s : subs) {
    EXPECT_EQ(drain(*s.queue), (std::vector<std::string>{R"({"t":"net","src":"gpu","status":"online","detail":"h:1"})",
                                                          R"({"t":"log","src":"gpu","line":"x"})"}));
  }
  subs[3].unsubscribe();
  subs[3].unsubscribe();  // twice is harmless
  EXPECT_EQ(hub.subscriberCount(), 7u);
  hub.Publish(ResetEvent{});
  EXPECT_TRUE(drain(*subs[3].queue).empty());
  EXPECT_EQ(drain(*subs[4].queue).size(), 1u);
}

TEST(Hub, UnserialisableRecordIsDroppedSilently) {
  Hub hub;
  auto sub = hub.subscribe();
  hub.Publish(Metrics{{}, std::nan(""), 0, -1});
  EXPECT_EQ(sub.queue->size(), 0u);
}

TEST(Hub, StalledSubscriberNeitherBlocksPublishingNorOthers) {
  Hub hub;
  // No rate: this is the byte budget's test.
  const SubscriberQueue::Options unpaced{SubscriberQueue::kByteBudget, true, 0};
  auto stalled = hub.subscribe(unpaced);  // never read
  auto live = hub.subscribe(unpaced);
  constexpr int kMessages = 20000;
  std::vector<std::string> received;
  std::thread reader([&] {
    while (int(received.size()) < kMessages) {
      auto got = waitAndTake(*live.queue, std::chrono::milliseconds(5000));
      if (got.empty()) break;
      EXPECT_EQ(got.skippedLines, 0);
      for (auto& m : got.messages) received.push_back(std::move(m));
    }
  });
  for (int i = 0; i < kMessages; ++i) {
    hub.Publish(LogEvent{"cpu", std::to_string(i)});
    // Pace the writer so the live reader keeps up; the stalled queue fills.
    while (live.queue->bytes() > SubscriberQueue::kByteBudget / 2) std::this_thread::yield();
  }
  reader.join();
  ASSERT_EQ(received.size(), size_t(kMessages));
  auto plain = [](int i) { return *toJson(LogEvent{"cpu", std::to_string(i)}); };
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(received[i], plain(i));
  // The stalled queue kept the newest lines within its budget and counted
  // the older ones it dropped.
  EXPECT_LE(stalled.queue->bytes(), SubscriberQueue::kByteBudget);
  auto got = stalled.queue->take();
  ASSERT_FALSE(got.messages.empty());
  EXPECT_EQ(got.messages.back(), plain(kMessages - 1));
  EXPECT_EQ(got.skippedLines + int64_t(got.messages.size()), kMessages);
  EXPECT_EQ(got.messages.front(), plain(int(got.skippedLines)));
  // Once drained it receives new messages again, with nothing skipped.
  hub.Publish(LogEvent{"cpu", "late"});
  got = stalled.queue->take();
  EXPECT_EQ(got.skippedLines, 0);
  EXPECT_EQ(got.messages, std::vector<std::string>{*toJson(LogEvent{"cpu", "late"})});
}

// A queue filled by a flood of lines and shares, then a state: the state
// reaches the reader, with the other states waiting, each once and in its
// latest form; the lines and shares it lost are counted.
TEST(Hub, FloodedQueueKeepsEveryStateAndCountsWhatItDropped) {
  Hub hub;
  auto sub = hub.subscribe({4096, true, 0});
  hub.Publish(State{true, "", {"cpu"}, 1, "CPU", 0, ""});
  hub.Publish(Health{"ac", -1, "nominal", false});
  for (int i = 0; i < 1000; ++i) {
    hub.Publish(std::vector<Event>{LogEvent{"cpu", "accepted (" + std::to_string(i) + "/0)"},
                                   ShareEvent{"cpu", true, i, 0, 120001, 45, ""},
                                   HashrateEvent{"cpu", double(i), 0, 0, 0}});
  }
  hub.Publish(Health{"battery", 50, "nominal", false});
  hub.Publish(State{false, "", {}, 0, "CPU", 0, ""});
  auto got = sub.queue->take();
  std::vector<std::string> states;
  int lines = 0, shares = 0;
  for (const auto& m : got.messages) {
    const std::string t = m.substr(6, m.find('"', 6) - 6);
    if (t == "log") ++lines;
    else if (t == "share") ++shares;
    else states.push_back(m);
  }
  EXPECT_EQ(states, (std::vector<std::string>{*toJson(HashrateEvent{"cpu", 999, 0, 0, 0}),
                                              *toJson(Health{"battery", 50, "nominal", false}),
                                              *toJson(State{false, "", {}, 0, "CPU", 0, ""})}));
  EXPECT_GT(got.skippedLines, 0);
  EXPECT_GT(got.skippedShares, 0);
  EXPECT_EQ(got.skippedLines + lines, 1000);
  EXPECT_EQ(got.skippedShares + shares, 1000);
  // The last lines and shares are the ones kept.
  ASSERT_GE(got.messages.size(), 5u);
  EXPECT_EQ(got.messages[got.messages.size() - 5], *toJson(LogEvent{"cpu", "accepted (999/0)"}));
  EXPECT_EQ(skippedJson(got.skippedLines, 0), "{\"t\":\"skipped\",\"lines\":" + std::to_string(got.skippedLines) + "}");
  EXPECT_EQ(skippedJson(3, 2), R"({"t":"skipped","lines":3,"shares":2})");
}

// A reader is given at most kLinesPerSecond lines a second, and as many
// shares apart: of a flood, the newest go and the older are left out and
// counted; states and a "reset" are never left out nor held back.
TEST(Hub, ReaderIsGivenTheNewestLinesWithinTheRate) {
  using std::chrono::milliseconds;
  static_assert(SubscriberQueue::kLinesPerSecond == 100, "the cases below are written for 100 a second");
  Hub hub;
  auto sub = hub.subscribe();
  SubscriberQueue& q = *sub.queue;
  const auto t0 = std::chrono::steady_clock::now();
  auto types = [](const SubscriberQueue::Batch& b) {
    std::string out;
    for (const auto& m : b.messages) out += m.substr(6, m.find('"', 6) - 6) + " ";
    return out;
  };

  // A burst of 250: the newest 100 go at once.
  for (int i = 0; i < 250; ++i) hub.Publish(LogEvent{"cpu", "line " + std::to_string(i)});
  auto got = q.take(t0);
  ASSERT_EQ(got.messages.size(), 100u);
  EXPECT_EQ(got.messages.front(), logJson(150));
  EXPECT_EQ(got.messages.back(), logJson(249));
  EXPECT_EQ(got.leftOutLines, 150);
  EXPECT_EQ(got.skippedLines, 0);

  // 100 ms later a tenth of a second's places: a state, a reset and 10 of
  // 50 lines, in order; shares have places of their own.
  hub.Publish(State{true, "", {"cpu"}, 1, "CPU", 0, ""});
  for (int i = 0; i < 50; ++i) hub.Publish(std::vector<Event>{LogEvent{"cpu", "line " + std::to_string(i)},
                                                              ShareEvent{"cpu", true, i + 1, 0, 0, 0, ""}});
  hub.Publish(ResetEvent{});
  got = q.take(t0 + milliseconds(100));
  EXPECT_EQ(got.leftOutLines, 40);
  EXPECT_EQ(got.leftOutShares, 0);
  EXPECT_EQ(types(got).substr(0, 6), "state ");
  EXPECT_EQ(types(got).substr(types(got).size() - 6), "reset ");
  EXPECT_EQ(got.messages.size(), 1u + 10 + 50 + 1);
  EXPECT_NE(std::find(got.messages.begin(), got.messages.end(), logJson(40)), got.messages.end());
  EXPECT_EQ(std::find(got.messages.begin(), got.messages.end(), logJson(39)), got.messages.end());

  // No places yet: a state goes alone, the line is left out; its count
  // waits for the next round.
  hub.Publish(LogEvent{"cpu", "line 0"});
  hub.Publish(Health{"ac", -1, "nominal", false});
  got = q.take(t0 + milliseconds(101));
  EXPECT_EQ(types(got), "health ");
  EXPECT_EQ(got.leftOutLines, 0);

  // After a quiet while the places are full again, never more.
  for (int i = 0; i < 300; ++i) hub.Publish(LogEvent{"cpu", "line " + std::to_string(i)});
  got = q.take(t0 + std::chrono::seconds(60));
  EXPECT_EQ(got.messages.size(), 100u);
  EXPECT_EQ(got.leftOutLines, 201);
  EXPECT_EQ(skippedJson(got.leftOutLines, 3, SubscriberQueue::kLinesPerSecond),
            R"({"t":"skipped","lines":201,"shares":3,"rate":100})");
}

// Lines alone wait for their round; a state wakes the reader at once and
// takes them along.
TEST(Hub, StateWakesAReaderWhoseLinesWaitForTheirRound) {
  Hub hub;
  auto sub = hub.subscribe();
  SubscriberQueue& q = *sub.queue;
  hub.Publish(LogEvent{"cpu", "line 0"});
  ASSERT_TRUE(q.waitFor(std::chrono::milliseconds(0)));  // the first lines are due at once
  (void)q.take();
  const auto taken = std::chrono::steady_clock::now();
  hub.Publish(LogEvent{"cpu", "line 1"});
  const bool early = q.waitFor(std::chrono::milliseconds(20));
  if (std::chrono::steady_clock::now() - taken < SubscriberQueue::kLineRound) {
    EXPECT_FALSE(early) << "a line is due a round after the last take";
  }
  std::thread publisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    hub.Publish(State{true, "", {"cpu"}, 1, "CPU", 0, ""});
  });
  const auto waited = std::chrono::steady_clock::now();
  EXPECT_TRUE(q.waitFor(std::chrono::seconds(30)));
  const auto took = std::chrono::steady_clock::now() - waited;
  publisher.join();
  EXPECT_LT(took, std::chrono::seconds(20));
  auto got = q.take();
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_EQ(got.messages[0], logJson(1));
  std::printf("a state woke the reader after %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());
}

// What a stream carries of a text from outside is cut to what a page draws,
// on a character's edge, as the page cuts it; the backlog keeps it so too.
TEST(Hub, StreamsCarryTextsCutAsAPageDrawsThem) {
  Hub hub;
  const std::string e = "\xE2\x80\xA6";   // …
  const std::string eur = "\xE2\x82\xAC";  // €, three bytes, one character
  const std::string g = "\xF0\x9D\x84\x9E";  // 𝄞, four bytes, two characters on a page
  struct Case {
    const char* name;
    std::string line, sent;
  };
  const Case cases[] = {
      {"400 characters go whole", std::string(400, 'a'), std::string(400, 'a')},
      {"401 become 399 and the ellipsis", std::string(401, 'a'), std::string(399, 'a') + e},
      {"a multibyte character is never split", std::string(398, 'a') + eur + eur + eur,
       std::string(398, 'a') + eur + e},
      {"400 characters of three bytes go whole", [&] { std::string s; for (int i = 0; i < 400; ++i) s += eur; return s; }(),
       [&] { std::string s; for (int i = 0; i < 400; ++i) s += eur; return s; }()},
      {"a character outside the basic plane counts two", std::string(397, 'a') + g + "bc",
       std::string(397, 'a') + g + e},
      {"and is never split", std::string(398, 'a') + g + "b", std::string(398, 'a') + e},
      {"bad bytes count one each", std::string(399, 'a') + "\xFF\xFE", std::string(399, 'a') + e},
  };
  for (const auto& c : cases) {
    auto sub = hub.subscribe();
    hub.Publish(LogEvent{"cpu", c.line});
    auto got = sub.queue->take();
    ASSERT_EQ(got.messages.size(), 1u) << c.name;
    EXPECT_EQ(got.messages[0], *toJson(LogEvent{"cpu", c.sent})) << c.name;
    sub.unsubscribe();
  }
  auto late = hub.subscribe();
  EXPECT_EQ(late.backlog.back(), *toJson(LogEvent{"cpu", std::string(399, 'a') + e}));

  auto sub = hub.subscribe();
  const std::string reason(3900, 'r');
  hub.Publish(ShareEvent{"cpu", false, 0, 1, 100, 12, reason});
  hub.Publish(NetEvent{"cpu", "offline", "connect error: " + reason});
  auto got = sub.queue->take();
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_EQ(got.messages[0], *toJson(ShareEvent{"cpu", false, 0, 1, 100, 12, std::string(199, 'r') + e}));
  EXPECT_EQ(got.messages[1], *toJson(NetEvent{"cpu", "offline", "connect error: " + std::string(184, 'r') + e}));
}

// A queue that keeps every state keeps them all, in order.
TEST(Hub, QueueThatKeepsEveryState) {
  Hub hub;
  auto sub = hub.subscribe({SIZE_MAX, false});
  hub.Publish(State{true, "", {"cpu"}, 1, "CPU", 0, ""});
  hub.Publish(LogEvent{"app", "x"});
  hub.Publish(State{false, "", {}, 0, "CPU", 0, ""});
  EXPECT_EQ(drain(*sub.queue), (std::vector<std::string>{*toJson(State{true, "", {"cpu"}, 1, "CPU", 0, ""}),
                                                        *toJson(LogEvent{"app", "x"}),
                                                        *toJson(State{false, "", {}, 0, "CPU", 0, ""})}));
}

TEST(Hub, ConcurrentPublishersAndSubscribers) {
  Hub hub;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      auto s = hub.subscribe();
      s.queue->take();
      s.unsubscribe();
    }
  });
  auto steady = hub.subscribe();
  std::vector<std::thread> publishers;
  for (int p = 0; p < 4; ++p)
    publishers.emplace_back([&hub, p] {
      for (int i = 0; i < 100; ++i) hub.Publish(LogEvent{"p" + std::to_string(p), std::to_string(i)});
    });
  for (auto& t : publishers) t.join();
  stop = true;
  churn.join();
  EXPECT_EQ(steady.queue->size(), 400u);
  EXPECT_EQ(hub.subscribe().backlog.size(), 200u);
}

// Each "reset" begins a log epoch; a new subscriber learns the epoch and how
// many lines it had, so that a reader that opens again can tell how many it
// never got. A "reset" is never replaced by a later one, nor dropped.
TEST(Hub, LogEpochsAndTheirCounts) {
  Hub hub;
  auto sub = hub.subscribe({256, true});
  for (int i = 1; i <= 250; ++i) hub.Publish(LogEvent{"cpu", "line " + std::to_string(i)});
  auto late = hub.subscribe();
  EXPECT_EQ(late.logEpoch, 1u);
  EXPECT_EQ(late.logTotal, 250);
  EXPECT_EQ(late.backlog.size(), 200u);
  EXPECT_EQ(backlogJson(late.logEpoch, late.backlog.size(), late.logTotal),
            R"({"t":"backlog","epoch":1,"lines":200,"total":250})");
  late.unsubscribe();
  hub.ClearLogs();
  hub.Publish(ResetEvent{});
  hub.Publish(LogEvent{"app", "a"});
  hub.ClearLogs();
  hub.Publish(ResetEvent{});
  hub.Publish(LogEvent{"app", "b"});
  late = hub.subscribe();
  EXPECT_EQ(late.logEpoch, 3u);
  EXPECT_EQ(late.logTotal, 1);
  late.unsubscribe();
  // The small queue dropped lines but kept both resets, in order.
  std::vector<std::string> kept;
  for (const auto& m : sub.queue->take().messages)
    if (m.find("\"t\":\"log\"") == std::string::npos) kept.push_back(m);
  EXPECT_EQ(kept, (std::vector<std::string>{R"({"t":"reset"})", R"({"t":"reset"})"}));
}

// A stream takes what waits in its queue and the records of the miners that
// changed in one hold of the lock: a "reset" with the new run's facts,
// published just before or just after the take, reaches the page in an order
// that leaves it with the new run's whole facts. Taken apart, a whole record
// of the new run could go out ahead of the "reset" that waited, which the
// page then took as forgetting it, and the records after it lacked the
// members that had not changed.
TEST(Hub, TakeKeepsTheResetAheadOfTheNewRunsRecords) {
  if (!quarrow_test::haveNode()) GTEST_SKIP() << "node is needed to run the page's model";
  for (const bool resetFirst : {true, false}) {
    Hub hub;
    int64_t now = 1765900000000;
    hub.keepFacts([&] { return now; });
    hub.Publish(std::vector<Event>{NetEvent{"cpu", "online", "old.pool:3333"}, ReadyEvent{"cpu", 8},
                                   HashrateEvent{"cpu", 100, 0, 0, 0}});
    auto sub = hub.subscribe();
    std::string stream;
    for (const auto& f : sub.facts) stream += "data: " + f + "\n\n";
    std::set<std::string> due;
    auto at = std::chrono::steady_clock::now();
    auto take = [&] {
      at += std::chrono::seconds(1);  // each miner's mark is due
      Hub::Next next = hub.take(sub, due, [](const std::string&) { return true; }, at);
      for (const auto& m : next.batch.messages) stream += "data: " + m + "\n\n";
      for (const auto& r : next.records) stream += "data: " + r + "\n\n";
    };
    auto newRun = [&] {
      hub.ClearLogs();
      hub.Publish(ResetEvent{});
      hub.Publish(std::vector<Event>{NetEvent{"cpu", "online", "new.pool:3333"}, ReadyEvent{"cpu", 4},
                                     HashrateEvent{"cpu", 300, 0, 0, 0}});
    };
    hub.Publish(HashrateEvent{"cpu", 200, 0, 0, 0});
    now += 1000;
    if (resetFirst) newRun();
    take();
    if (!resetFirst) newRun();
    now += 1000;
    hub.Publish(ShareEvent{"cpu", true, 1, 0, 120001, 45, ""});
    take();
    take();
    auto page = quarrow_test::replayOnPage(stream);
    ASSERT_TRUE(page) << stream;
    auto fresh = hub.subscribe();
    ASSERT_EQ(fresh.facts.size(), 1u);
    const auto want = quarrow_test::wholeRecord(fresh.facts[0]);
    const auto got = quarrow_test::asRecord((*page)["cpu"]);
    EXPECT_EQ(got, want) << (resetFirst ? "reset before the take" : "reset after the take") << "\n" << stream;
    EXPECT_EQ(got["pool"], "new.pool:3333");
    EXPECT_EQ(got["threads"], 4);
  }
}

TEST(SubscriberQueue, WaitReturnsOnMessageTimeoutOrWake) {
  SubscriberQueue q;
  EXPECT_TRUE(waitAndTake(q, std::chrono::milliseconds(10)).empty());
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.push("m", SubscriberQueue::Kind::kLine);
  });
  EXPECT_EQ(waitAndTake(q, std::chrono::seconds(10)).messages, std::vector<std::string>{"m"});
  t.join();
  std::thread m([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.markMiner("gpu");
  });
  EXPECT_EQ(waitAndTake(q, std::chrono::seconds(10)).miners, std::vector<std::string>{"gpu"});
  m.join();
  std::thread w([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.wake();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitAndTake(q, std::chrono::seconds(10)).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  w.join();
}

}  // namespace
}  // namespace quarrow
