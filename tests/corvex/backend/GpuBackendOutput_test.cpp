// The lines the GPU backends share: the hash-rate table and its unit, and
// the READY count of a launch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvex/backend/GpuBackendOutput.h"
#include "corvex/backend/HashrateHistory.h"
#include "corvex/network/LogCapture.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/SteadyClock.h"

using namespace corvex;

TEST(GpuBackendOutput, OneAndAHalfMillionSwitchesTheWholeTableToMegahashes)
{
    const uint64_t now = static_cast<uint64_t>(SteadyClock::milliseconds());
    HashrateHistory history(2);
    // Two zero samples per row, 11 s and 8 s back, give the 10 s window a baseline. The 60 s and
    // 15 m windows have none, so they print n/a.
    for (size_t row : { 0, 1, 2 }) {
        history.add(row, 0, now - 11000);
        history.add(row, 0, now - 8000);
    }
    // 12,000,000 hashes over the 8 s since the zero sample gives 1,500,000, printed as 1.50 MH/s.
    // One row at that rate puts the whole table in MH/s.
    history.add(0, 12000000, now);
    history.add(1, 12000000, now);
    history.add(2, 8000, now);

    test::LogCapture log;
    // The first two fields of each GPU entry appear as the AFFINITY column and as the #index
    // before the bus id and name.
    printGpuHashrate("CUDA", history, { { -1, 0, "01:00.0", "GPU A" }, { 3, 1, "02:00.0", "GPU B" } }, "\x1b[0;32m");
    EXPECT_EQ(log.plain(), (std::vector<std::string>{
                               "|   CUDA # | AFFINITY | 10s MH/s | 60s MH/s | 15m MH/s |",
                               "|        0 |       -1 |     1.50 |      n/a |      n/a | #0 01:00.0 GPU A",
                               "|        1 |        3 |     0.00 |      n/a |      n/a | #1 02:00.0 GPU B",
                               "|        - |        - |     1.50 |      n/a |      n/a |",
                           }));

    HashrateHistory slow(1);
    // Every row here stays at 8000 / 8 s = 1000 H/s, so the unit stays H/s. From 100 upwards the
    // rate prints with one decimal.
    for (size_t row : { 0, 1 }) {
        slow.add(row, 0, now - 11000);
        slow.add(row, 0, now - 8000);
        slow.add(row, 8000, now);
    }
    test::LogCapture again;
    printGpuHashrate("OPENCL", slow, { { -1, 0, "n/a", "GPU" } }, "");
    EXPECT_EQ(again.plain()[0], "| OPENCL # | AFFINITY | 10s  H/s | 60s  H/s | 15m  H/s |");
    EXPECT_EQ(again.plain()[1], "|        0 |       -1 |   1000.0 |      n/a |      n/a | #0 n/a GPU");
}


TEST(GpuBackendOutput, TheLastReportOfALaunchLogsItsCount)
{
    GpuLaunchStatus status;
    test::LogCapture log;

    // Only the last of the reports announced by start() returns true and logs. A successful report
    // is true, a failed one false.
    status.start(2);
    EXPECT_FALSE(status.report(true, LogTag::nvidia()));
    EXPECT_TRUE(log.plain().empty());
    EXPECT_TRUE(status.report(false, LogTag::nvidia()));
    ASSERT_EQ(log.colored().size(), 1u);
    // A partial start shows its count in yellow (1;33), and a full start in cyan (1;36).
    EXPECT_NE(log.colored()[0].find("READY\x1b[0m threads \x1b[1;33m1/2\x1b[0m"), std::string::npos) << log.colored()[0];

    status.start(1);
    EXPECT_TRUE(status.report(true, LogTag::nvidia()));
    EXPECT_NE(log.colored()[1].find("READY\x1b[0m threads \x1b[1;36m1/1\x1b[0m"), std::string::npos) << log.colored()[1];

    status.start(2);
    status.report(false, LogTag::nvidia());
    // When every thread fails, the line says the backend is disabled instead of giving a count.
    EXPECT_TRUE(status.report(false, LogTag::nvidia()));
    EXPECT_NE(log.plain()[2].find(" nvidia   disabled (failed to start threads)"), std::string::npos) << log.plain()[2];
}
