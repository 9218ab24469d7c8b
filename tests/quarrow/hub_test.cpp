#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "quarrow/hub.h"

namespace quarrow {
namespace {

std::string logJson(int i) { return *toJson(LogEvent{"cpu", "line " + std::to_string(i)}); }

std::vector<std::string> drain(SubscriberQueue& q) {
  std::vector<std::string> out;
  while (auto m = q.tryPop()) out.push_back(*m);
  return out;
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
  auto stalled = hub.subscribe();  // never read
  auto live = hub.subscribe();
  constexpr int kMessages = 2000;
  std::vector<std::string> received;
  std::thread reader([&] {
    while (int(received.size()) < kMessages) {
      if (auto m = live.queue->waitPop(std::chrono::milliseconds(5000))) received.push_back(*m);
      else break;
    }
  });
  for (int i = 0; i < kMessages; ++i) {
    hub.Publish(LogEvent{"cpu", std::to_string(i)});
    // Pace the writer so the live reader keeps up; the stalled queue fills.
    while (live.queue->size() > 400) std::this_thread::yield();
  }
  reader.join();
  ASSERT_EQ(received.size(), size_t(kMessages));
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(received[i], *toJson(LogEvent{"cpu", std::to_string(i)}));
  // The stalled queue holds the first 512 and lost the rest.
  EXPECT_EQ(stalled.queue->size(), SubscriberQueue::kCapacity);
  EXPECT_EQ(*stalled.queue->tryPop(), *toJson(LogEvent{"cpu", "0"}));
  // Once it drains a little it receives new messages again.
  hub.Publish(LogEvent{"cpu", "late"});
  auto rest = drain(*stalled.queue);
  EXPECT_EQ(rest.back(), *toJson(LogEvent{"cpu", "late"}));
}

TEST(Hub, ConcurrentPublishersAndSubscribers) {
  Hub hub;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      auto s = hub.subscribe();
      s.queue->tryPop();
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

TEST(SubscriberQueue, WaitPopReturnsOnMessageTimeoutOrWake) {
  SubscriberQueue q;
  EXPECT_FALSE(q.waitPop(std::chrono::milliseconds(10)));
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.tryPush("m");
  });
  EXPECT_EQ(q.waitPop(std::chrono::seconds(10)).value_or(""), "m");
  t.join();
  std::thread w([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.wake();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(q.waitPop(std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  w.join();
}

}  // namespace
}  // namespace quarrow
