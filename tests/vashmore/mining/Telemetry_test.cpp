/*
 * Checks the coloured status line that TelemetryType builds from farm and miner figures, after
 * stripping escape codes, and the short texts of the solution, sensor and work records. A helper
 * builds telemetry with a given farm rate, miner rates and age. Another renders it one second past
 * the current time, so the elapsed field reads as hours:minutes.
 */
#include "vashmore/libdevcore/Log.h"
#include "vashmore/mining/MinerTypes.h"

#include <gtest/gtest.h>

using namespace dev;
using namespace dev::eth;
using namespace std::chrono_literals;

namespace
{
// Miner entries get the "cl" prefix, and the status line appends each miner's position to it.
TelemetryType farmWith(float farmRate, std::vector<float> minerRates, std::chrono::minutes age = 5min)
{
    TelemetryType t;
    auto now = std::chrono::steady_clock::now();
    t.start = now - age;
    t.farm.hashrate = farmRate;
    for (float r : minerRates)
    {
        TelemetryAccountType m;
        m.prefix = "cl";
        m.hashrate = r;
        t.miners.push_back(m);
    }
    return t;
}

std::string plain(const TelemetryType& t)
{
    // The time passed equals now + 1 s. For a 5-minute age this still renders as "0:05", since
    // seconds are not shown.
    return stripEscapes(t.str(t.start + (std::chrono::steady_clock::now() - t.start) + 1s));
}

TEST(StatusLine, DesktopExample)
{
    TelemetryType t = farmWith(30520000.0f, {30520000.0f});
    t.farm.solutions.accepted = 12;
    t.farm.solutions.rejected = 1;
    // 30520000 h/s is scaled to "30.52 Mh", and the miner figure uses the same unit without a
    // suffix.
    EXPECT_EQ(plain(t), "0:05 A12:R1 30.52 Mh - cl0 30.52");
    // Colour codes are part of the text.
    EXPECT_EQ(t.str(t.start + 5min).rfind("\x1b[32m0:05\x1b[0m\x1b[1;97m A12:R1\x1b[0m ", 0), 0u);
}

TEST(StatusLine, ScalingAndElapsedTime)
{
    struct Case
    {
        float rate;
        std::chrono::minutes age;
        std::string expected;
    };
    // The unit steps up only above 1000 of the current one: 999 stays h and 1000000 shows as
    // "1000.00 Kh". 2e13 stays in Gh as 20000.00, and 25 hours render as "25:00".
    const Case cases[] = {
        {999.0f, 0min, "0:00 A0 999.00 h - cl0 999.00"},
        {1000000.0f, 61min, "1:01 A0 1000.00 Kh - cl0 1000.00"},
        {2e13f, 25h, "25:00 A0 20000.00 Gh - cl0 20000.00"},
        {0.0f, 0min, "0:00 A0 0.00 h - cl0 0.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain(farmWith(c.rate, {c.rate}, c.age)), c.expected);
}

TEST(StatusLine, MinersSensorsSolutionsAndPause)
{
    TelemetryType t = farmWith(2000.0f, {1500.0f, 500.0f});
    t.hwmon = true;
    t.miners[0].sensors = {62, 40, 0.0};
    t.miners[1].sensors = {70, 55, 120.5};
    t.miners[1].paused = true;
    t.miners[1].solutions.accepted = 3;
    t.miners[1].solutions.failed = 1;
    // Miners are separated by ", ". Power is shown only when nonzero, so miner 0 shows temperature
    // and fan but no watts.
    EXPECT_EQ(plain(t), "0:05 A0 2.00 Kh - cl0 1.50 62C 40%, cl1 0.50 70C 55% 120.50W");
    // The paused miner's entry is coloured with the bright-red escape code.
    EXPECT_NE(t.str().find("\x1b[91mcl1"), std::string::npos);

    // With g_logOptions set to 2 and no hardware monitoring, each miner shows its solution counts
    // instead of sensors. The value is reset to 0 so later tests see the default.
    g_logOptions = 2;
    t.hwmon = false;
    EXPECT_EQ(plain(t), "0:05 A0 2.00 Kh - cl0 1.50 A0, cl1 0.50 A3:F1");
    g_logOptions = 0;
}

TEST(Records, SolutionAndSensorTexts)
{
    SolutionAccountType s;
    EXPECT_EQ(s.str(), "A0");
    // The fields take accepted, rejected, wasted, failed in that order, but print as A:W:R:F. Zero
    // counts other than A are left out, as in "A12:R1".
    s = {1, 3, 2, 4, {}};
    EXPECT_EQ(s.str(), "A1:W2:R3:F4");
    EXPECT_EQ(HwSensorsType().str(), "0C 0%");
}

TEST(Records, FreshWorkPackageHasNoWork)
{
    WorkPackage w;
    // A default package has a zero header and tests false. Setting any header byte makes it true.
    EXPECT_FALSE(w);
    EXPECT_EQ(w.epoch, -1);
    EXPECT_EQ(w.block, -1);
    EXPECT_EQ(w.algo, "ethash");
    w.header[31] = 1;
    EXPECT_TRUE(w);
}
}  // namespace
