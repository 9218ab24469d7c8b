// Hash-rate windows over injected times, the number format, the JSON form,
// and the GPU workers' smoother.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "corvex/backend/HashrateHistory.h"

using namespace corvex;

TEST(HashrateHistory, Windows)
{
    HashrateHistory history(1);
    EXPECT_EQ(history.rows(), 2u);
    EXPECT_TRUE(std::isnan(history.calc(0, 10000, 5000)));
    EXPECT_TRUE(std::isnan(history.calc(2, 10000, 5000)));      // no such row

    // 200 hashes per second on row 0, a sample every 500 ms from t = 1000.
    uint64_t t = 1000;
    for (int i = 0; i <= 20; ++i, t += 500) {
        history.add(0, 100 * i, t);
    }
    const uint64_t last = t - 500;   // 11000: the oldest sample is exactly 10 s old

    // No sample older than the window yet: not computable.
    EXPECT_TRUE(std::isnan(history.calc(0, 10000, last)));
    history.add(0, 2100, last + 500);
    EXPECT_DOUBLE_EQ(history.calc(0, 10000, last + 500), 200.0);
    EXPECT_TRUE(std::isnan(history.calc(0, 60000, last + 500)));
    // Nothing in the window: the latest sample is older than it.
    EXPECT_TRUE(std::isnan(history.calc(0, 10000, last + 500 + 10001)));

    // Thread rows are separate.
    EXPECT_TRUE(std::isnan(history.calc(1, 10000, last + 500)));

    EXPECT_DOUBLE_EQ(history.average(1000), 0.0);
    EXPECT_DOUBLE_EQ(history.average(2000), 2100.0);
}


TEST(HashrateHistory, ZeroRateAndAFullRing)
{
    HashrateHistory history(0);
    for (uint64_t t = 1000; t <= 20000; t += 500) {
        history.add(0, 42, t);
    }
    EXPECT_EQ(history.calc(0, 10000, 20000), 0.0);
    char buf[16];
    EXPECT_STREQ(HashrateHistory::format(buf, sizeof(buf), history.calc(0, 10000, 20000)), "n/a");

    // More than 4096 samples inside the window: not a rate over part of it.
    HashrateHistory dense(0);
    for (uint64_t i = 0; i < 5000; ++i) {
        dense.add(0, i, 1000000 + i);
    }
    EXPECT_TRUE(std::isnan(dense.calc(0, 900000, 1005000)));
    EXPECT_DOUBLE_EQ(dense.calc(0, 1000, 1004999), 1000.0);
}


TEST(HashrateHistory, NumberFormat)
{
    struct Case
    {
        double value;
        const char *text;
    };
    const Case cases[] = {
        { 0.5, "0.50" },       { 99.5, "99.50" },     { 99.999, "100.00" },  { 100.0, "100.0" },
        { 1234.56, "1234.6" }, { -1.0, "-1.00" },     { 0.0, "n/a" },        { NAN, "n/a" },
        { INFINITY, "n/a" },   { std::numeric_limits<double>::denorm_min(), "n/a" },
    };
    for (const Case &c : cases) {
        char buf[16];
        EXPECT_STREQ(HashrateHistory::format(buf, sizeof(buf), c.value), c.text) << c.value;
    }

    char small[4];
    EXPECT_STREQ(HashrateHistory::format(small, sizeof(small), 1234.56), "123");

    EXPECT_TRUE(HashrateHistory::normalize(NAN).IsNull());
    EXPECT_TRUE(HashrateHistory::normalize(0.0).IsNull());
    EXPECT_DOUBLE_EQ(HashrateHistory::normalize(12.349).GetDouble(), 12.34);
}


TEST(HashrateSmoother, InterpolatesFourSecondsBack)
{
    HashrateSmoother smoother;
    EXPECT_EQ(smoother.valueAt(10000), 0u);
    smoother.add(1000, 10000);
    EXPECT_EQ(smoother.valueAt(14000), 0u);       // one point

    smoother.add(2000, 12000);
    EXPECT_EQ(smoother.valueAt(15000), 1500u);    // target 11000, halfway
    EXPECT_EQ(smoother.valueAt(14000), 1000u);    // target on the first point
    EXPECT_EQ(smoother.valueAt(13000), 0u);       // target before every point
    EXPECT_EQ(smoother.valueAt(17000), 0u);       // target after every point

    // A point exactly 8000 ms older stays, one 8001 ms older goes.
    smoother.add(3000, 18000);
    EXPECT_EQ(smoother.valueAt(15000), 1500u);
    smoother.add(4000, 18001);
    EXPECT_EQ(smoother.valueAt(15000), 0u);
    EXPECT_EQ(smoother.valueAt(19000), 2500u);
}
