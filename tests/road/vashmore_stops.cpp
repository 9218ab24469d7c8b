// SIGTERM ends the real vashmore within seconds while its device is busy: on
// POCL's CPU device shown as a GPU, where building epoch 0's 1 GB dataset
// takes minutes, the signal comes during the build. The pool is a scripted
// loopback one that hands out one epoch-0 job.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "miner_process.h"
#include "test_time_scale.h"
#include "vashmore/pool/StratumTestServer.h"

namespace {

using namespace std::chrono_literals;
using roadtest::Clock;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> poolScript(const std::string& line) {
    const size_t at = line.find("\"id\":");
    if (at == std::string::npos) return {};
    const std::string id = line.substr(at + 5, line.find_first_of(",}", at) - at - 5);
    std::vector<std::string> answers{R"({"id":)" + id + R"(,"result":true,"error":null})"};
    if (contains(line, "mining.authorize"))
        answers.push_back(R"({"id":0,"method":"mining.notify","params":["stop1","0x)" + std::string(64, '7') +
                          R"(","0x)" + std::string(64, '0') + R"(","0x00000fff)" + std::string(56, '0') + R"("]})");
    return answers;
}

TEST(VashmoreStops, SigtermDuringTheDatasetBuildEndsItWithinSeconds) {
    pooltest::StratumTestServer pool([](size_t, const std::string& line) { return poolScript(line); });
    ASSERT_NE(pool.port(), 0);
    const std::string cacheDir = std::string(QS_BINARY_DIR) + "/pocl-cache";
    ::mkdir(cacheDir.c_str(), 0755);
    roadtest::MinerProcess miner(QS_VASHMORE,
                                 {"--opencl", "--nocolor", "--stdout", "-P",
                                  "stratum+tcp://w@127.0.0.1:" + std::to_string(pool.port())},
                                 {std::string("LD_PRELOAD=") + QS_POCL_AS_GPU, "POCL_CACHE_DIR=" + cacheDir},
                                 "vashmore_stops.txt");
    ASSERT_TRUE(miner.started());
    auto dump = [&] {
        std::string all;
        for (const auto& l : miner.lines()) all += l + "\n";
        return all;
    };
    // The dataset dispatches follow the last buffer; one of them takes seconds here.
    ASSERT_TRUE(miner.waitFor([](const std::vector<std::string>& lines) {
        return roadtest::countContaining(lines, "Creating mining buffer") > 0;
    }, qs_test::scaled(120s))) << dump();

    const auto term = Clock::now();
    ASSERT_EQ(miner.stop(SIGTERM, qs_test::scaled(5s)), 0) << dump();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - term).count();
    const std::vector<std::string> lines = miner.lines();
    EXPECT_EQ(roadtest::countContaining(lines, " of DAG data generated in "), 0u) << dump();
    EXPECT_EQ(roadtest::countContaining(lines, "Got interrupt ..."), 1u) << dump();
    EXPECT_EQ(roadtest::countContaining(lines, "Shutting down miners..."), 1u) << dump();
    EXPECT_EQ(roadtest::countContaining(lines, "Terminated!"), 1u) << dump();
    std::printf("exit %lld ms after SIGTERM\n", static_cast<long long>(took));
}

}  // namespace
