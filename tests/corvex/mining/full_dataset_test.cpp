// corvex with the plain command line of a user (pool, user, password and
// algorithm, nothing else), in full RandomX mode: the 2 GB
// dataset is built on every logical processor, and the shares the workers
// find over it are checked by the pool in light mode. Minutes and 2.3 GB:
// a slow test.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>

#include "MinerProcess.h"
#include "VerifyingPool.h"

using namespace corvex::test;
using std::chrono::seconds;

TEST(CorvexFullDataset, MinesRandomXOverTheDataset)
{
    VerifyingPool pool("rx/0", 30);
    MinerProcess miner({ corvexPath(), "-o", "127.0.0.1:" + std::to_string(pool.port()), "-u", "WALLET", "-p", "x", "-a",
                         "rx/0", "--no-color" });

    ASSERT_TRUE(miner.waitForLine(std::regex(R"(randomx +allocated 2336 MB \(2080\+256\) huge pages \d+% \d+/\d+ [+-]JIT)"),
                                  seconds(60)))
        << miner.text();
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(randomx +dataset ready \(\d+ ms\))"), seconds(900))) << miner.text();
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(cpu +READY threads (\d+)/\1 \(\1\))"), seconds(120))) << miner.text();
    ASSERT_TRUE(miner.waitForLines(std::regex(R"(cpu +accepted \(\d+/0\) diff 30 )"), 3, seconds(300))) << miner.text();
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(miner +speed 10s/60s/15m \d+\.\d+ )"), seconds(120))) << miner.text();

    EXPECT_EQ(miner.stop(SIGTERM, seconds(60)), 0) << miner.text();
    EXPECT_GE(pool.verified(), 3);
    EXPECT_EQ(pool.refused(), 0);
}
