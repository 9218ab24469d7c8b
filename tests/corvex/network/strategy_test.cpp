/*
 * Checks the pool strategies against FakePoolClient, whose methods let a test drive each pool's
 * failures, logins, jobs and answers by hand. FailoverPoolStrategy is checked for three things:
 * moving to the next pool after the set retries, taking the first pool back when it logs in again,
 * and passing jobs only from the active pool. FixedPoolStrategy is checked for pausing on each
 * close after a login. PoolList is checked for building one strategy or the other from its enabled
 * pools. A StrategyRecorder notes what each strategy reports.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "FakePoolClient.h"
#include "corvex/network/FailoverPoolStrategy.h"
#include "corvex/network/FixedPoolStrategy.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/PoolList.h"
#include "corvex/network/PoolStrategies.h"
#include "corvex/network/StratumClient.h"
#include "corvex/runtime/JsonValueReader.h"

using namespace corvex;
using test::FakePoolClient;
using test::StrategyRecorder;

namespace {

// Pool n is 127.0.0.n:3333, so the pools differ by address and their order can be seen.
PoolEntry entry(int n)
{
    return PoolEntry(("127.0.0." + std::to_string(n)).c_str(), 3333, "wallet", "x", nullptr, 0, false, false, MODE_POOL);
}


class StrategyTest : public ::testing::Test
{
protected:
    // While installed, strategies create FakePoolClient objects, which created() lists in creation
    // order. TearDown registers the Stratum factory again so later tests get real clients.
    void SetUp() override { FakePoolClient::install(); }
    void TearDown() override { StratumClient::registerFactory(); }

    // at() throws if fewer than i + 1 fakes were created.
    FakePoolClient *fake(size_t i) const { return FakePoolClient::created().at(i); }

    StrategyRecorder rec;
};

} // namespace


TEST_F(StrategyTest, FailoverGivesUpTheFirstPoolAfterRetriesAndTakesItBack)
{
    // After the pools come the retry pause in seconds, the retries, the listener and the quiet
    // flag. The fakes therefore get 5 retries, a 7000 ms pause and quiet set, with ids 0 to 2 in
    // pool order.
    FailoverPoolStrategy strategy({ entry(1), entry(2), entry(3) }, 7, 5, &rec, true);
    ASSERT_EQ(FakePoolClient::created().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fake(i)->id(), static_cast<int>(i));
        EXPECT_EQ(fake(i)->retries, 5);
        EXPECT_EQ(fake(i)->retryPause, 7000u);
        EXPECT_TRUE(fake(i)->quiet);
    }

    // connect() starts only the first pool.
    strategy.connect();
    EXPECT_EQ(fake(0)->connects, 1);
    EXPECT_EQ(fake(1)->connects, 0);

    // Failures 1 to 4 stay below the 5 retries, so the strategy keeps waiting on the first pool.
    for (int failures = 1; failures < 5; ++failures) {
        fake(0)->fail(failures);
    }
    EXPECT_EQ(fake(1)->connects, 0);
    EXPECT_EQ(strategy.index(), 0u);

    // The fifth failure reaches the retry limit: the second pool is connected and becomes the
    // current index.
    fake(0)->fail(5);
    EXPECT_EQ(fake(1)->connects, 1);
    EXPECT_EQ(strategy.index(), 1u);
    EXPECT_EQ(strategy.client(), fake(1));

    // A backup that closes once hands over at once.
    fake(1)->fail(1);
    EXPECT_EQ(fake(2)->connects, 1);
    EXPECT_EQ(strategy.index(), 2u);

    // The last pool failing starts nothing more; the given-up first pool failing again changes nothing.
    fake(2)->fail(1);
    // fail(6) on the first pool, which was already given up, leaves the index on the third pool.
    fake(0)->fail(6);
    EXPECT_EQ(strategy.index(), 2u);
    // No pool was ever active, so nothing is paused and no pool is reported active.
    EXPECT_TRUE(rec.pauses == 0 && rec.active.empty());

    fake(2)->login();
    ASSERT_EQ(rec.active.size(), 1u);
    EXPECT_EQ(rec.active[0], fake(2));
    EXPECT_EQ(strategy.active(), 2);

    // The first pool comes back: it becomes active, both backups are dropped.
    fake(0)->login();
    ASSERT_EQ(rec.active.size(), 2u);
    EXPECT_EQ(rec.active[1], fake(0));
    EXPECT_EQ(strategy.active(), 0);
    EXPECT_EQ(strategy.index(), 0u);
    EXPECT_EQ(fake(0)->disconnects, 0);
    // The second pool was disconnected once when the third logged in and again when the first came
    // back.
    EXPECT_EQ(fake(1)->disconnects, 2);   // also when the third logged in
    EXPECT_EQ(fake(2)->disconnects, 1);

    // A requested close reports nothing.
    fake(2)->fail(-1);
    // A count of -1 marks a close that was asked for, so pauses stays at 0.
    EXPECT_EQ(rec.pauses, 0);

    // Losing the active pool pauses.
    fake(0)->fail(1);
    EXPECT_EQ(rec.pauses, 1);
    EXPECT_FALSE(strategy.isActive());
}


TEST_F(StrategyTest, FailoverPassesJobsOnlyFromTheActivePool)
{
    FailoverPoolStrategy strategy({ entry(1), entry(2) }, 1, 1, &rec);
    strategy.connect();
    // With no active pool a share has nowhere to go, and submit returns -1.
    EXPECT_EQ(strategy.submit(JobResult()), -1);

    fake(0)->login();
    EXPECT_EQ(fake(1)->disconnects, 1);     // the first pool's login drops every backup
    fake(1)->login();                       // a backup logging in while the first is active
    EXPECT_EQ(rec.active.size(), 1u);
    // The backup's login is not reported. The backup is disconnected again, which is its second
    // disconnect.
    EXPECT_EQ(fake(1)->disconnects, 2);

    fake(1)->receive(test::makeJob("backup", 100));
    // Jobs from a pool that is not active are dropped.
    EXPECT_TRUE(rec.jobs.empty());
    fake(0)->receive(test::makeJob("first", 100));
    ASSERT_EQ(rec.jobs.size(), 1u);
    EXPECT_STREQ(rec.jobs[0].id().data(), "first");

    // Share answers and login parameters pass from any client.
    fake(1)->answer(7, "Low difficulty share");
    fake(0)->answer(8, nullptr);
    EXPECT_EQ(rec.results, (std::vector<std::string>{ "Low difficulty share", "" }));

    // submit goes to the active first pool and returns what the fake gives, 1 here.
    EXPECT_EQ(strategy.submit(JobResult()), 1);
    EXPECT_EQ(fake(0)->submits, 1);

    // resume hands the active pool's last job to the listener again.
    strategy.resume();
    ASSERT_EQ(rec.jobs.size(), 2u);
    EXPECT_STREQ(rec.jobs[1].id().data(), "first");

    // tick reaches each client, active or not: two fakes, two ticks.
    strategy.tick(1);
    EXPECT_EQ(fake(0)->ticks + fake(1)->ticks, 2);
}


TEST_F(StrategyTest, FailoverStopPausesEvenWhenNothingWasActive)
{
    FailoverPoolStrategy strategy({ entry(1), entry(2) }, 1, 1, &rec);
    strategy.connect();
    // With a single retry, the first pool's single failure moves the index to 1.
    fake(0)->fail(1);
    EXPECT_EQ(strategy.index(), 1u);

    // stop pauses even though no pool was active. It disconnects each client once and puts the
    // index back on the first pool.
    strategy.stop();
    EXPECT_EQ(rec.pauses, 1);
    EXPECT_EQ(strategy.index(), 0u);
    EXPECT_EQ(fake(0)->disconnects + fake(1)->disconnects, 2);

    // After stop no pool is active, so resume has no job to hand on.
    strategy.resume();
    EXPECT_TRUE(rec.jobs.empty());
}


TEST_F(StrategyTest, SinglePoolPausesOnEveryCloseAndReactivates)
{
    // FixedPoolStrategy takes one pool with a 3 s retry pause and 2 retries, and creates one
    // client.
    FixedPoolStrategy strategy(entry(1), 3, 2, &rec);
    ASSERT_EQ(FakePoolClient::created().size(), 1u);
    EXPECT_EQ(fake(0)->retryPause, 3000u);

    strategy.connect();
    fake(0)->fail(1);                       // not active yet: no pause
    EXPECT_EQ(rec.pauses, 0);

    fake(0)->login();
    EXPECT_TRUE(strategy.isActive());
    // Once the pool has logged in, each close pauses and each new login reports the pool active
    // again.
    fake(0)->fail(1);
    EXPECT_EQ(rec.pauses, 1);
    fake(0)->login();
    EXPECT_EQ(rec.active.size(), 2u);

    // Jobs pass through; submit goes to the client whatever the state.
    fake(0)->receive(test::makeJob("j", 5));
    EXPECT_EQ(rec.jobs.size(), 1u);
    // After this close the pool is not active. submit still reaches the client, but resume hands
    // on no job.
    fake(0)->fail(1);
    EXPECT_EQ(strategy.submit(JobResult()), 1);
    strategy.resume();
    EXPECT_EQ(rec.jobs.size(), 1u);
}


TEST_F(StrategyTest, PoolListBuildsTheStrategyKindForItsEnabledPools)
{
    // Registers the strategy kinds that PoolList chooses from.
    registerPoolStrategies();

    rapidjson::Document doc;
    // Three pools with the second disabled: the two enabled pools make a failover strategy over
    // pools 1 and 3, with 4 retries and a 2 s pause.
    doc.Parse(R"({"retries":4,"retry-pause":2,"pools":[{"url":"127.0.0.1:1"},{"url":"127.0.0.1:2","enabled":false},
                 {"url":"127.0.0.1:3"}]})");
    PoolList list;
    list.load(JsonValueReader(doc));

    IPoolStrategy *strategy = list.createStrategy(&rec);
    auto *failover          = dynamic_cast<FailoverPoolStrategy *>(strategy);
    ASSERT_NE(failover, nullptr);
    ASSERT_EQ(failover->pools().size(), 2u);
    EXPECT_EQ(failover->pools()[1]->pool().port(), 3);
    EXPECT_EQ(fake(1)->retries, 4);
    EXPECT_EQ(fake(1)->retryPause, 2000u);
    // The caller owns the returned strategy and deletes it.
    delete strategy;

    // A single pool makes a fixed strategy.
    doc.Parse(R"({"pools":[{"url":"127.0.0.1:5"}]})");
    list.load(JsonValueReader(doc));
    strategy = list.createStrategy(&rec);
    EXPECT_NE(dynamic_cast<FixedPoolStrategy *>(strategy), nullptr);
    delete strategy;
}
