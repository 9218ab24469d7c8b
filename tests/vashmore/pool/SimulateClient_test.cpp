// Simulation client: the invented job, CPU-checked answers and the results line.

#include "vashmore/pool/SimulateClient.h"
#include "vashmore/pool/StratumTestServer.h"

#include "vashmore/libdevcore/CommonData.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace dev;
using namespace dev::eth;
using namespace pooltest;

TEST(SimulateClient, JobAnswersAndResults)
{
    LogCapture log;
    unsigned block = 1;
    // The simulation is built for block 1, which reappears below as the block number of the work
    // package it invents.
    SimulateClient client(block);
    std::mutex mutex;
    std::vector<WorkPackage> works;
    std::vector<std::pair<bool, unsigned>> answers;
    int connected = 0, disconnected = 0;
    client.setConnectedHandler([&] { ++connected; });
    client.setDisconnectedHandler([&] { ++disconnected; });
    // Work arrives asynchronously, so pushes to and reads of works share the mutex, and the test
    // polls with waitFor instead of checking at once.
    client.setWorkHandler([&](const WorkPackage& wp) {
        std::lock_guard<std::mutex> lock(mutex);
        works.push_back(wp);
    });
    // Both answer handlers write to answers without the mutex, because the test reads answers
    // straight after submitSolution returns and relies on each answer being given before that call
    // returns.
    client.setAcceptedHandler([&](const int64_t&, const unsigned& miner, bool stale) {
        EXPECT_FALSE(stale);
        answers.push_back({true, miner});
    });
    client.setRejectedHandler([&](const int64_t&, const unsigned& miner) { answers.push_back({false, miner}); });

    client.connect();
    EXPECT_EQ(connected, 1);
    EXPECT_TRUE(client.isAuthorized());
    EXPECT_EQ(client.ActiveEndPoint(), "");
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !works.empty();
        },
        std::chrono::seconds(5)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(works.size(), 1u);
        EXPECT_EQ(works[0].block, 1);
        // The invented job carries epoch -1 and a boundary of difficulty 1, with a non-zero header
        // that differs from its seed.
        EXPECT_EQ(works[0].epoch, -1);
        EXPECT_EQ(works[0].boundary.hex(HexPrefix::Add), getTargetFromDiff(1.0, HexPrefix::Add));
        EXPECT_NE(works[0].header, h256());
        EXPECT_NE(works[0].seed, works[0].header);
    }

    // Block 1 of the main network (epoch 0): its nonce meets difficulty 1, its neighbour does not.
    WorkPackage wp;
    wp.header = h256(std::string("85913a3057ea8bec78cd916871ca73802e77724e014dda65add3405d02240eb7"));
    wp.boundary = h256(getTargetFromDiff(1.0, HexPrefix::Add));
    wp.epoch = 0;
    // The Solution fields here are nonce, a zero mix hash, the work, the found time and the miner
    // index. Miner indices 2 and 3 come back in answers and tell the two answers apart.
    client.submitSolution(Solution{0x539bd4979fef1ec4ULL, h256(), wp, std::chrono::steady_clock::now(), 2});
    client.submitSolution(Solution{0x539bd4979fef1ec5ULL, h256(), wp, std::chrono::steady_clock::now(), 3});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::make_pair(true, 2u));
    EXPECT_EQ(answers[1], std::make_pair(false, 3u));

    // The results line must be in the log once disconnect has returned, and with this sequence the
    // test pins both the maximum and the mean at zero.
    client.submitHashrate(1000, "0xabc");
    client.disconnect();
    EXPECT_EQ(disconnected, 1);
    EXPECT_FALSE(client.isConnected());
    EXPECT_NE(log.text().find("Simulation results : Max 0.000000 h Mean 0.000000 h\n"), std::string::npos)
        << log.text();
}
