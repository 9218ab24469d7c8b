/*
 * Tests NetworkStats placed in front of a recording listener. FakeStrategy and FakePoolClient feed
 * it activation, job, share result and pause events. The tests then read back its counters, median
 * latency, top-ten difficulties, JSON objects and printed reports. Each fixture test builds a
 * fresh stats object, so counters start at zero, and activate() must come before calls that need
 * an active connection.
 */
#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "FakePoolClient.h"
#include "LogCapture.h"
#include "corvex/network/IPoolStrategy.h"
#include "corvex/network/NetworkStats.h"
#include "corvex/network/ShareSubmission.h"

using namespace corvex;

namespace {

// Strategy whose only behaviour is the active flag, which onPause consults to decide whether the
// connection is gone; every other call does nothing.
class FakeStrategy : public IPoolStrategy
{
public:
    bool isActive() const override { return active; }
    IPoolClient *client() const override { return nullptr; }
    int64_t submit(const JobResult &) override { return -1; }
    void connect() override {}
    void resume() override {}
    void setAlgo(const Algorithm &) override {}
    void setProxy(const SocksProxyUrl &) override {}
    void stop() override {}
    void tick(uint64_t) override {}

    bool active = false;
};


// Serializes a value to compact JSON text so whole objects can be compared as strings.
std::string json(const rapidjson::Value &value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}


class NetworkStatsTest : public ::testing::Test
{
protected:
    // The pool is set here so connection output and reports name pool.example:4444.
    NetworkStatsTest() : client(0, nullptr)
    {
        client.setPool(PoolEntry("pool.example", 4444, "w", "x", nullptr, 0, false, false, MODE_POOL));
    }

    // Feeds one share result. elapsed becomes the latency sample, actualDiff a top-ten candidate,
    // and diff (1000 by default) is what an accepted share adds to the hash total; a non-null
    // error makes it a rejection.
    void share(uint64_t elapsed, uint64_t actualDiff, const char *error = nullptr, uint64_t diff = 1000)
    {
        ShareSubmission s(1, 0, actualDiff, diff, 0);
        s.elapsed = elapsed;
        stats.onResultAccepted(&strategy, &client, s, error);
    }

    // Keeps the fake strategy's flag in step with the event, so later onPause calls see it active.
    void activate()
    {
        strategy.active = true;
        stats.onActive(&strategy, &client);
    }

    // next is declared first, so it already exists when stats is constructed with its address and
    // is destroyed after stats.
    test::StrategyRecorder next;
    NetworkStats stats{ &next };
    FakeStrategy strategy;
    test::FakePoolClient client;
};

} // namespace


// Each step divides by 1000 and keeps the integer part, so 1234567 becomes 1234 K. 99999999999
// stays under the G threshold of 100000000000 and reads 99999 M, and anything below 1000000 keeps
// no suffix.
TEST(NetworkStatsScale, DifficultyScalesByRange)
{
    struct Case { uint64_t in; uint64_t out; const char *suffix; };
    const Case cases[] = {
        { 0, 0, "" }, { 999999, 999999, "" }, { 1000000, 1000, "K" }, { 1234567, 1234, "K" },
        { 99999999, 99999, "K" }, { 100000000, 100, "M" }, { 99999999999ULL, 99999, "M" },
        { 100000000000ULL, 100, "G" }, { 250000000000ULL, 250, "G" },
    };
    for (const auto &c : cases) {
        uint64_t value = c.in;
        EXPECT_STREQ(NetworkStats::scaleDiff(&value), c.suffix) << c.in;
        EXPECT_EQ(value, c.out) << c.in;
    }
}


TEST_F(NetworkStatsTest, MedianLatencyAndTopDifficulties)
{
    activate();
    EXPECT_EQ(stats.latency(), 0u);

    share(40, 500);
    share(10, 300);
    share(900, 700);
    EXPECT_EQ(stats.latency(), 40u);           // position 1 of 3

    share(70000, 100);                         // capped at 65535
    EXPECT_EQ(stats.latency(), 900u);          // position 2 of 4: 10 40 900 65535

    share(5, 50, "Low difficulty share");      // rejected: no sample, no hashes
    EXPECT_EQ(stats.latencySamples(), 4u);
    EXPECT_EQ(stats.accepted(), 4u);
    EXPECT_EQ(stats.rejected(), 1u);
    // Only the four accepted shares count, each adding its diff of 1000: 4 × 1000 = 4000.
    EXPECT_EQ(stats.hashes(), 4000u);
    // topDiff holds accepted actualDiffs largest first (700, 500, 300, 100); the rejected 50 is
    // absent and unused places stay 0.
    EXPECT_EQ(stats.topDiff()[0], 700u);
    EXPECT_EQ(stats.topDiff()[3], 100u);
    EXPECT_EQ(stats.topDiff()[4], 0u);

    // Ten larger values fill all ten places and push out the earlier four.
    for (uint64_t d = 1000; d < 1010; ++d) {
        share(1, d);
    }
    share(1, 5);                               // below all ten places
    EXPECT_EQ(stats.topDiff()[0], 1009u);
    EXPECT_EQ(stats.topDiff()[9], 1000u);

    // Every event reached the next listener.
    EXPECT_EQ(next.results.size(), 16u);
    // The 16 results are 4 + 1 rejected + 10 + 1, each forwarded whatever its outcome; the single
    // onActive came from activate().
    EXPECT_EQ(next.active.size(), 1u);
}


// With an even count, index count/2 of the sorted samples picks the upper of the middle pair: 10
// and 20 give 20.
TEST_F(NetworkStatsTest, TwoSamplesGiveTheUpperOne)
{
    activate();
    share(10, 1);
    share(20, 1);
    EXPECT_EQ(stats.latency(), 20u);
}


// onPause counts a failure and clears latency, uptime and difficulty only when the strategy no
// longer reports active. Share counters and best difficulties survive, and every pause is
// forwarded.
TEST_F(NetworkStatsTest, PauseClearsTheConnectionButKeepsCounters)
{
    activate();
    // The job supplies the cn/r algorithm and the difficulty that the JSON below reports.
    stats.onJob(&strategy, &client, test::makeJob("a", 1500000), rapidjson::Value());
    share(40, 10);
    EXPECT_STREQ(stats.pool(), "pool.example:4444");

    strategy.active = true;
    stats.onPause(&strategy);                 // still active: nothing cleared
    EXPECT_EQ(stats.failures(), 0u);

    strategy.active = false;
    stats.onPause(&strategy);
    stats.onPause(&strategy);
    EXPECT_EQ(stats.failures(), 2u);
    EXPECT_EQ(stats.latency(), 0u);
    EXPECT_EQ(stats.uptime(), 0u);
    EXPECT_EQ(stats.diff(), 0u);
    EXPECT_EQ(stats.accepted(), 1u);
    // All three onPause calls reach the next listener, including the one that cleared nothing.
    EXPECT_EQ(next.pauses, 3);

    rapidjson::Document doc;
    // After the pauses the pool name is still written while ip, uptime, ping and diff are reset;
    // hashes_total is the one accepted share's 1000.
    EXPECT_EQ(json(stats.getConnection(doc, 2)),
              "{\"pool\":\"pool.example:4444\",\"ip\":null,\"uptime\":0,\"uptime_ms\":0,\"ping\":0,\"failures\":2,"
              "\"tls\":null,\"tls-fingerprint\":null,\"algo\":\"cn/r\",\"diff\":0,\"accepted\":1,\"rejected\":0,"
              "\"avg_time\":0,\"avg_time_ms\":0,\"hashes_total\":1000}");
    // best always lists ten places: the single accepted actualDiff of 10, then zeros.
    EXPECT_EQ(json(stats.getResults(doc, 1)),
              "{\"diff_current\":0,\"shares_good\":1,\"shares_total\":1,\"avg_time\":0,\"avg_time_ms\":0,"
              "\"hashes_total\":1000,\"best\":[10,0,0,0,0,0,0,0,0,0],\"error_log\":[]}");
}


TEST_F(NetworkStatsTest, ConnectionObjectWhileActive)
{
    activate();
    rapidjson::Document doc;
    const auto connection = json(stats.getConnection(doc, 1));
    EXPECT_NE(connection.find("\"ip\":\"127.0.0.9\""), std::string::npos);
    // Without a job no algorithm is known, so algo is null.
    EXPECT_NE(connection.find("\"algo\":null"), std::string::npos);
    EXPECT_NE(connection.find("\"error_log\":[]"), std::string::npos);
}


TEST_F(NetworkStatsTest, Reports)
{
    test::LogCapture log;

    // A share rejected before activation leaves printResults reporting no results and
    // printConnection reporting no connection.
    share(10, 10, "bad");
    stats.printResults();
    stats.printConnection();
    ASSERT_EQ(log.plain().size(), 2u);
    EXPECT_NE(log.plain()[0].find("no results yet"), std::string::npos);
    EXPECT_NE(log.plain()[1].find("no active connection"), std::string::npos);

    activate();
    // Job difficulty 2000000 prints as 2000K through scaleDiff.
    stats.onJob(&strategy, &client, test::makeJob("a", 2000000), rapidjson::Value());
    share(120, 2000, nullptr, 1500);          // effort 1500 * 100 / 2000 = 75 % at place 1
    share(120, 1000, nullptr, 1500);          // 3000 * 100 / 1000 = 300 % at place 2: yellow
    share(120, 1, nullptr, 0);                // 3000 * 100 / 1 at place 3: red

    // Only lines logged from here on are compared, so the two earlier lines do not shift indexes.
    const size_t before = log.plain().size();
    stats.printResults();
    const auto allPlain   = log.plain();
    const auto allColored = log.colored();
    std::vector<std::string> plain(allPlain.begin() + static_cast<long>(before), allPlain.end());
    std::vector<std::string> colored(allColored.begin() + static_cast<long>(before), allColored.end());
    ASSERT_EQ(plain.size(), 11u);
    EXPECT_EQ(plain[0], " - RESULTS");
    // The percentage counts the earlier rejection among all results: 3 of 4 = 75.0%.
    EXPECT_EQ(plain[1], " * accepted         3 (75.0%)");
    EXPECT_EQ(plain[2], " * rejected         1");
    // Hashes sum each accepted share's diff, 1500 + 1500 + 0 = 3000, averaged over 3 shares to
    // 1000.
    EXPECT_EQ(plain[3], " * pool-side hashes 3000 avg 1000");
    EXPECT_EQ(plain[4], " * difficulty       2000K");
    EXPECT_EQ(plain[5], " * avg result time  0.0s");
    EXPECT_EQ(plain[6], " - TOP 10");
    EXPECT_EQ(plain[7], "  # | DIFFICULTY | EFFORT % |");
    // Rows go largest difficulty first, and the printed effort is total hashes × 100 / that
    // difficulty: 3000 × 100 / 2000 = 150.00.
    EXPECT_EQ(plain[8], "  1 |       2000 |   150.00 |");
    EXPECT_EQ(plain[9], "  2 |       1000 |   300.00 |");
    EXPECT_EQ(plain[10], "  3 |          1 | 300000.00 |");
    EXPECT_NE(colored[8].find("\x1b[0;33m  150.00"), std::string::npos);   // above 100 %, within 200 %
    EXPECT_NE(colored[9].find("\x1b[0;33m  300.00"), std::string::npos);
    EXPECT_NE(colored[10].find("\x1b[0;31m"), std::string::npos);

    stats.printConnection();
    const auto all = log.plain();
    EXPECT_EQ(all[before + 11], " - CONNECTION");
    EXPECT_EQ(all[before + 12], " * pool address     pool.example:4444 (127.0.0.9) ");
    EXPECT_EQ(all[before + 13], " * algorithm        cn/r");
    EXPECT_EQ(all[before + 14], " * difficulty       2000K");
    // The ping is the median of three 120 ms samples; the rejected share before activation added
    // none.
    EXPECT_EQ(all[before + 15], " * ping time        120ms");
    // rfind at position 0 only checks that the line starts with this text; the rest of the line is
    // left unchecked.
    EXPECT_EQ(all[before + 16].rfind(" * connection time  0s", 0), 0u);
}
