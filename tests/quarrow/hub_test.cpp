#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "quarrow/hub.h"

namespace quarrow {
namespace {

std::string logJson(int i) { return *toJson(LogEvent{"cpu", "line " + std::to_string(i)}); }

std::vector<std::string> drain(SubscriberQueue& q) { return q.take().messages; }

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
  auto stalled = hub.subscribe();  // never read
  auto live = hub.subscribe();
  constexpr int kMessages = 20000;
  std::vector<std::string> received;
  std::thread reader([&] {
    while (int(received.size()) < kMessages) {
      auto got = live.queue->wait(std::chrono::milliseconds(5000));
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
  auto sub = hub.subscribe({4096, true});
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

TEST(SubscriberQueue, WaitReturnsOnMessageTimeoutOrWake) {
  SubscriberQueue q;
  EXPECT_TRUE(q.wait(std::chrono::milliseconds(10)).empty());
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.push("m", SubscriberQueue::Kind::kLine);
  });
  EXPECT_EQ(q.wait(std::chrono::seconds(10)).messages, std::vector<std::string>{"m"});
  t.join();
  std::thread m([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.markMiner("gpu");
  });
  EXPECT_EQ(q.wait(std::chrono::seconds(10)).miners, std::vector<std::string>{"gpu"});
  m.join();
  std::thread w([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.wake();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(q.wait(std::chrono::seconds(10)).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  w.join();
}

}  // namespace
}  // namespace quarrow
