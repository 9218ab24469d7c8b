/*
 * Tests the Miner base class with a fake subclass that does no hashing. The fake counts kick_miner
 * calls and records, under a shared mutex, the order in which its epoch loads finish. The tests
 * check the miner name, handing work over, pause reasons held as a bitset and their text, and
 * hashrate sampling between a trigger and updates. The last test sets the static sequential
 * DAG-load counters and restores the mode afterwards, because other miners read the same statics.
 */
#include "vashmore/mining/Miner.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace dev;
using namespace dev::eth;
using namespace std::chrono_literals;

namespace
{
class FakeMiner : public Miner
{
public:
    // The order vector and mutex are only dereferenced in initEpoch_internal, so miners that never
    // start working may leave them null.
    explicit FakeMiner(unsigned index, std::vector<unsigned>* loadOrder = nullptr, std::mutex* orderMutex = nullptr)
      : Miner("cl-", index), m_loadOrder(loadOrder), m_orderMutex(orderMutex)
    {
    }
    ~FakeMiner() override { stopWorking(); }
    std::atomic<int> kicks{0};
    using Miner::initEpoch;

protected:
    // Loads the epoch once at start, which takes part in the sequential turn, then idles until
    // stopped.
    void workLoop() override
    {
        initEpoch();
        while (!shouldStop())
            std::this_thread::sleep_for(1ms);
    }
    void kick_miner() override { ++kicks; }
    bool initDevice() override { return true; }
    bool initEpoch_internal() override
    {
        // The 20 ms delay makes a miner that loads out of turn show up in the recorded order.
        std::this_thread::sleep_for(20ms);
        std::lock_guard<std::mutex> lock(*m_orderMutex);
        m_loadOrder->push_back(Index());
        return true;
    }

private:
    std::vector<unsigned>* m_loadOrder;
    std::mutex* m_orderMutex;
};

WorkPackage someWork()
{
    WorkPackage w;
    w.job = "job1";
    w.header[0] = 0xaa;
    w.epoch = 7;
    return w;
}

TEST(Miner, NameAndWorkHandOver)
{
    FakeMiner m(3);
    EXPECT_EQ(m.name(), "cl-3");
    m.setWork(someWork());
    EXPECT_EQ(m.work().job, "job1");
    EXPECT_TRUE(m.work());
    // Handing over work kicks the miner once.
    EXPECT_EQ(m.kicks, 1);
}

TEST(Miner, PausedMinerKeepsOldFieldsWithZeroHeader)
{
    FakeMiner m(0);
    m.setWork(someWork());
    m.pause(MinerPauseEnum::ApiRequest);
    EXPECT_FALSE(m.work());
    WorkPackage next = someWork();
    next.job = "job2";
    m.setWork(next);
    // While paused, setWork keeps the old job and epoch but presents a zero header, so the work
    // tests false.
    EXPECT_EQ(m.work().job, "job1");
    EXPECT_EQ(m.work().epoch, 7);
    EXPECT_FALSE(m.work());

    m.pause(MinerPauseEnum::Overheating);
    // Both active reasons are listed and joined with "; ".
    EXPECT_EQ(m.pausedString(), "Overheating; Api request");
    m.resume(MinerPauseEnum::ApiRequest);
    m.resume(MinerPauseEnum::Overheating);
    EXPECT_FALSE(m.paused());
    EXPECT_EQ(m.pausedString(), "");
    m.setWork(next);
    EXPECT_EQ(m.work().job, "job2");
}

TEST(Miner, ReasonOutOfRange)
{
    FakeMiner m(0);
    // 5 lies outside the reason bitset. Each call throws std::out_of_range naming the bitset
    // operation, and leaves the pause state and the kick count unchanged.
    auto bad = static_cast<MinerPauseEnum>(5);
    auto message = [](auto fn) {
        try
        {
            fn();
        }
        catch (const std::out_of_range& e)
        {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { m.pause(bad); }), "bitset set argument out of range");
    EXPECT_EQ(message([&] { m.resume(bad); }), "bitset reset argument out of range");
    EXPECT_EQ(message([&] { m.pauseTest(bad); }), "bitset test argument out of range");
    EXPECT_FALSE(m.paused());
    EXPECT_EQ(m.kicks, 0);
}

TEST(Miner, HashRateAccounting)
{
    FakeMiner m(0);
    // Without a pending request, the update only accumulates hashes and no rate is published.
    m.updateHashRate(128, 1000);  // no request yet: only counted
    EXPECT_EQ(m.RetrieveHashRate(), 0.0f);
    m.TriggerHashRateUpdate();
    std::this_thread::sleep_for(50ms);
    // The two updates add 2 × 128 × 1000 = 256000 hashes. Over at least 50 ms and well under 10 s,
    // the rate must fall between 25600 and 5120000 h/s.
    m.updateHashRate(128, 1000);
    // 256000 hashes over at least 50 ms (and far less than 10 s).
    EXPECT_GT(m.RetrieveHashRate(), 256000.0f / 10.0f);
    EXPECT_LE(m.RetrieveHashRate(), 256000.0f / 0.05f);

    // The next request still reads the last published rate. A second request with no update in
    // between makes it read 0.
    m.TriggerHashRateUpdate();
    EXPECT_GT(m.RetrieveHashRate(), 0.0f);
    m.TriggerHashRateUpdate();  // no dispatch between the two requests
    EXPECT_EQ(m.RetrieveHashRate(), 0.0f);
}

TEST(Miner, SequentialDagLoadTakesTurnsAndWraps)
{
    std::vector<unsigned> order;
    std::mutex orderMutex;
    // The sequential DAG-load statics are shared by every miner, so they are set before the miners
    // start and the mode is reset afterwards.
    Miner::s_dagLoadMode = 1;
    Miner::s_dagLoadIndex = 0;
    Miner::s_minersCount = 3;
    {
        // Start in reverse so that a miner that ignored its turn would load first.
        FakeMiner m2(2, &order, &orderMutex), m1(1, &order, &orderMutex), m0(0, &order, &orderMutex);
        m2.startWorking();
        m1.startWorking();
        // The 50 ms pause gives miners 2 and 1 time to reach their load and wait before miner 0,
        // whose turn it is, starts.
        std::this_thread::sleep_for(50ms);
        m0.startWorking();
        // Waits up to 200 × 10 ms for all three loads.
        for (int i = 0; i < 200; ++i)
        {
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                if (order.size() == 3)
                    break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_EQ(order, (std::vector<unsigned>{0, 1, 2}));
    // After three loads the turn index wraps back to 0 (3 mod 3).
    EXPECT_EQ(Miner::s_dagLoadIndex, 0u);
    Miner::s_dagLoadMode = 0;
}
}  // namespace
