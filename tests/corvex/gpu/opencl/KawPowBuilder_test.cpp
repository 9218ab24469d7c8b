// The KawPow builder thread: discard() drops every task that has not
// started, also those the thread had already taken from the list, and
// returns only when the running task has ended (tasks use the OpenCL
// context, which goes once the runners are cleared).

#include "corvex/gpu/opencl/KawPowBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace corvex;

TEST(KawPowBuilder, DiscardDropsTakenTasksAndWaitsForTheRunningOne)
{
    KawPowBuilder &builder = KawPowBuilder::instance();

    std::promise<void> started0, started1, done3;
    std::promise<void> gate0, gate1;
    std::shared_future<void> open0(gate0.get_future()), open1(gate1.get_future());
    std::atomic<bool> ran2{ false };
    std::atomic<bool> released1{ false };

    // While task 0 holds the thread, tasks 1 and 2 wait in the list together.
    builder.add([&] { started0.set_value(); open0.wait(); });
    started0.get_future().wait();
    builder.add([&] { started1.set_value(); open1.wait(); });
    builder.add([&] { ran2 = true; });
    gate0.set_value();
    started1.get_future().wait();

    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        released1 = true;
        gate1.set_value();
    });
    builder.discard();
    EXPECT_TRUE(released1.load());
    release.join();

    // Tasks run in order: once a later one has run, task 2 would have.
    builder.add([&] { done3.set_value(); });
    ASSERT_EQ(done3.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(ran2.load());
}
