// The road of one share on this machine's only OpenCL device. The unchanged
// vashmore, started with the desktop application's GPU command line, mines on
// POCL's CPU device (shown as a GPU of a known platform by a preloaded
// stand-in) against a scripted loopback pool; its console output goes through
// the desktop application's own cleaning and parser. Epoch 0's dataset is 1 GB,
// so the run takes minutes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quarrow/parse.h"
#include "quarrow/validate.h"
#include "vashmore/pool/StratumTestServer.h"
#include "miner_process.h"
#include "test_time_scale.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One request line to a loopback TCP port, one answer line back; empty on failure.
std::string ask(uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char c;
        while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
    }
    ::close(fd);
    return answer;
}

const std::string kHeader = "0x" + std::string(64, '7');
const std::string kEpoch0Seed = "0x" + std::string(64, '0');
// One share in 2^19 hashes: a dispatch of 2^23 work items fills all four result slots.
const std::string kBoundary = "0x00002000" + std::string(56, '0');
const std::string kJob = R"({"id":0,"method":"mining.notify","params":["road1",")" + kHeader + R"(",")" + kEpoch0Seed +
                         R"(",")" + kBoundary + R"("]})";

// Answers every request. Of the shares, the second is rejected and the third
// answered after 1.1 s; the job goes out at login and again with every
// hash-rate report, which keeps the miner's no-new-work time-out away.
std::vector<std::string> poolScript(std::atomic<int>& submits, const std::string& line) {
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(R"("id":(\d+))"))) return {};
    const std::string id = match[1].str();
    std::vector<std::string> answers;
    const int share = contains(line, "mining.submit") ? ++submits : 0;
    if (share == 3) std::this_thread::sleep_for(1100ms);
    if (share == 2)
        answers.push_back(R"({"id":)" + id + R"(,"result":false,"error":"Low difficulty share"})");
    else
        answers.push_back(R"({"id":)" + id + R"(,"result":true,"error":null})");
    if (contains(line, "mining.authorize") || contains(line, "eth_submitHashrate")) answers.push_back(kJob);
    return answers;
}

bool slowTestsWanted() {
    const char* v = std::getenv("QS_GPU_ROAD");
    return v && std::string(v) == "1";
}

TEST(GpuRoad, DesktopCommandLineMinesOnPoclAndStopsOnSigterm) {
    if (!slowTestsWanted())
        GTEST_SKIP() << "the GPU road takes minutes of every core and 1.5 GB of memory; "
                        "it runs with QS_GPU_ROAD=1 (scripts/test-slow.sh)";
    const auto started = Clock::now();
    std::atomic<int> submits{0};
    auto pool = std::make_unique<pooltest::StratumTestServer>(
        [&submits](size_t, const std::string& line) { return poolScript(submits, line); });
    ASSERT_NE(pool->port(), 0);
    const std::string poolHost = "127.0.0.1:" + std::to_string(pool->port());

    // The desktop application's GPU command line for these settings, aimed at
    // the test pool; the monitoring API is added after it.
    quarrow::Config settings;
    settings.Symbol = "ETH";
    settings.Address = "0x1234abcd";
    settings.WorkerName = "rig";
    settings.Miner = "GPU";
    quarrow::PoolEndpoints endpoints;
    endpoints.ethHost = "127.0.0.1";
    endpoints.ethPort = pool->port();
    const std::vector<quarrow::Spec> specs = quarrow::buildCommandsWith(settings, endpoints);
    ASSERT_EQ(specs.size(), 1u);
    std::vector<std::string> args = specs[0].Args;
    ASSERT_EQ(args.back(), "stratum+tcp://ETH:0x1234abcd.rig-GPU#@" + poolHost);
    const uint16_t apiPort = pooltest::closedPort();
    args.push_back("--api-bind");
    args.push_back("127.0.0.1:" + std::to_string(apiPort));

    // The output is kept in vashmore_gpu_road.txt beside the test.
    const std::string cacheDir = std::string(QS_BINARY_DIR) + "/pocl-cache";
    roadtest::MinerProcess miner(QS_VASHMORE, args,
                       {std::string("LD_PRELOAD=") + QS_POCL_AS_GPU, "POCL_CACHE_DIR=" + cacheDir},
                       "vashmore_gpu_road.txt");
    ASSERT_TRUE(miner.started());
    auto has = [](const std::string& part, size_t n = 1) {
        return [part, n](const std::vector<std::string>& lines) { return roadtest::countContaining(lines, part) >= n; };
    };
    auto both = [](auto a, auto b) { return [a, b](const std::vector<std::string>& lines) { return a(lines) && b(lines); }; };
    auto statusLine = [](const std::string& pattern) {
        return [pattern](const std::vector<std::string>& lines) {
            for (const auto& l : lines)
                if (std::regex_search(l, std::regex(R"(^ m \d\d:\d\d:\d\d .{8} )" + pattern))) return true;
            return false;
        };
    };
    auto dump = [&] {
        std::string all;
        for (const auto& l : miner.lines()) all += l + "\n";
        return all;
    };

    ASSERT_TRUE(miner.waitFor(has("Established connection to " + poolHost), 60s)) << dump();
    ASSERT_TRUE(miner.waitFor(has("Generating split DAG + Light (total): "), 120s)) << dump();
    ASSERT_TRUE(miner.waitFor(has(" of DAG data generated in "), 1200s)) << dump();
    const auto dagDone = Clock::now();
    ASSERT_TRUE(miner.waitFor(both(has("**Accepted", 3), has("**Rejected")), 1200s)) << dump();
    const auto sharesDone = Clock::now();
    ASSERT_TRUE(miner.waitFor(statusLine(R"(\d+:\d\d A3:R1 \d+\.\d\d [KMG]?h - cl0 \d+\.\d\d$)"), 60s)) << dump();

    // The pool saw the desktop application's login.
    bool login = false;
    for (const auto& r : pool->received())
        login = login || (contains(r.line, "mining.authorize") && contains(r.line, R"("ETH")") &&
                          contains(r.line, R"("0x1234abcd.rig-GPU#")"));
    EXPECT_TRUE(login);

    // The monitoring API answers with the same counts.
    nlohmann::json stat =
        nlohmann::json::parse(ask(apiPort, R"({"id":1,"jsonrpc":"2.0","method":"miner_getstat1"})" "\n"), nullptr, false);
    ASSERT_TRUE(stat.is_object()) << stat;
    ASSERT_TRUE(stat["result"].is_array()) << stat;
    ASSERT_EQ(stat["result"].size(), 9u);
    EXPECT_EQ(stat["result"][0].get<std::string>().rfind("vashmore-", 0), 0u) << stat;
    EXPECT_TRUE(std::regex_match(stat["result"][2].get<std::string>(), std::regex(R"(\d+;3;1)"))) << stat;
    EXPECT_EQ(stat["result"][7], poolHost);

    // The pool goes away: the miner says so and keeps trying.
    pool.reset();
    ASSERT_TRUE(miner.waitFor(both(has("Next connection attempt in 3 seconds"), statusLine("Not connected$")), 60s))
        << dump();

    // SIGTERM ends the miner within seconds, the dispatch under way on the
    // slow device not waited for.
    const auto term = Clock::now();
    EXPECT_EQ(miner.stop(SIGTERM, qs_test::scaled(5s)), 0) << dump();
    const auto ended = Clock::now();
    const std::vector<std::string> lines = miner.lines();
    EXPECT_EQ(roadtest::countContaining(lines, "Got interrupt ..."), 1u) << dump();
    EXPECT_EQ(roadtest::countContaining(lines, "Terminated!"), 1u) << dump();

    // The desktop application reads the real lines as it should: the share
    // lines count at once, the late acceptances come with the next status line.
    quarrow::lineParser parser("gpu");
    bool online = false, offline = false, rate = false;
    for (const auto& raw : lines) {
        for (const quarrow::Event& e : parser.Parse(quarrow::cleanLine(raw))) {
            if (auto* n = std::get_if<quarrow::NetEvent>(&e)) {
                online = online || (n->status == "online" && n->detail == poolHost);
                offline = offline || n->status == "offline";
            }
            if (auto* h = std::get_if<quarrow::HashrateEvent>(&e)) rate = rate || h->now > 0;
        }
    }
    EXPECT_TRUE(online);
    EXPECT_TRUE(offline);
    EXPECT_TRUE(rate);
    EXPECT_EQ(parser.accepted(), 3);
    EXPECT_EQ(parser.rejected(), 1);

    const auto secs = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    };
    std::printf("gpu road: dataset after %llds, shares %llds later, exit %llds after SIGTERM, %llds in all\n",
                secs(dagDone - started), secs(sharesDone - dagDone), secs(ended - term), secs(ended - started));
}

}  // namespace
