// The corvex benchmark end to end, sized for CI: a verify run whose size,
// algorithm and reference sum come from a loopback HTTPS benchmark service,
// so that the standard job (the service's seed is zeros) is hashed only a
// few times, in light mode. The sums are frozen: the several-thread one from
// rx_benchsum, the separate tool that reproduces the published 250K sum; the
// one-thread one is what our own workers compute (the chained sum has no
// published value this small).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "../network/HttpTestServer.h"
#include "../network/StratumTestPool.h"
#include "MinerProcess.h"

using namespace corvex::test;
using std::chrono::seconds;

namespace {

constexpr const char *kSeveralThreadSum = "B3A307351421E28D";   // rx/0, 8 hashes of the standard job
constexpr const char *kOneThreadSum     = "FA606570CAA9CAD8";   // our workers; their 250K one-thread run gives 90A15B799486F3EB

// The service's answer to the fetch: 8 hashes of rx/0 on the standard job
// with the given reference sum.
std::string shortRun(const std::string &reference)
{
    return R"({"hash":")" + reference + R"(","size":8,"algo":"rx/0","seed":"00000000"})";
}


// The service answers the fetch of run "ci-short" with the given body.
class BenchRun
{
public:
    explicit BenchRun(const std::string &fetched)
    {
        setenv("SSL_CERT_FILE", m_cert.certFile().c_str(), 1);
        m_server.setHandler([fetched](const HttpTestServer::Request &request) {
            if (request.method == "GET" && request.target == "/1/benchmark/ci-short") {
                return HttpTestServer::reply(200, fetched);
            }
            return HttpTestServer::reply(404, "{}");
        });

        m_config = m_cert.dir() + "/bench.json";
        std::ofstream(m_config) << R"({"benchmark":{"verify":"ci-short","service":"127.0.0.1:)" << m_server.port()
                                << R"("},"randomx":{"mode":"light"},"print-time":1})";
    }

    std::vector<std::string> args(const char *threads) const
    {
        return { corvexPath(), "-c", m_config, "-t", threads };
    }

    size_t requests() const { return m_server.requestCount(); }
    const std::string &config() const { return m_config; }
    uint16_t port() const { return m_server.port(); }

private:
    TestCertificate m_cert;
    HttpTestServer m_server{ m_cert };
    std::string m_config;
};


std::string escaped(const std::string &text)
{
    return std::regex_replace(text, std::regex(R"([\[\]().*+?^$|\\])"), R"(\$&)");
}

} // namespace


TEST(CorvexBenchmark, ASeveralThreadRunMatchesItsReference)
{
    BenchRun run(shortRun(kSeveralThreadSum));
    MinerProcess miner(run.args("2"));

    ASSERT_TRUE(miner.waitForLine(std::regex("benchmark finished in"), seconds(300))) << miner.text();
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(bench +.*press .*Ctrl\+C.* to exit)"), seconds(10))) << miner.text();
    EXPECT_EQ(run.requests(), 1u);

    const std::string text = miner.text();
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(bench +.*start benchmark .*hashes .*0K.* algo .*rx/0)"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(bench +.*\d+\.\d\d% .*\d+.*/8.* \(\d+\.\d{3}s\))"))) << text;
    // Green: the sum equals the service's reference.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(escaped(std::string("hash sum = \x1b[0m\x1b[1;32m") + kSeveralThreadSum))))
        << text;
    EXPECT_TRUE(miner.matching(std::regex("benchmark failed")).empty()) << text;

    // The run is over, the program waits for a signal.
    EXPECT_EQ(miner.stop(SIGTERM, seconds(30)), 0) << miner.text();
}


TEST(CorvexBenchmark, AOneThreadRunChainsItsHashesAndAWrongSumIsAFailure)
{
    // The several-thread sum is the wrong reference for one thread.
    BenchRun run(shortRun(kSeveralThreadSum));
    MinerProcess miner(run.args("1"));

    ASSERT_TRUE(miner.waitForLine(std::regex("benchmark finished in"), seconds(300))) << miner.text();
    ASSERT_TRUE(miner.waitForLine(std::regex(R"(bench +.*press .*Ctrl\+C.* to exit)"), seconds(10))) << miner.text();

    const std::string text = miner.text();
    EXPECT_TRUE(std::regex_search(text, std::regex(escaped(std::string("hash sum = \x1b[0m\x1b[1;31m") + kOneThreadSum))))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(escaped(std::string("benchmark failed: \x1b[0m\x1b[1;31m"
                                                                       "\"hash sum mismatch, expected ") +
                                                           kSeveralThreadSum + "\""))))
        << text;

    // A wrong sum does not end the program: it waits for a signal as after any run.
    EXPECT_EQ(miner.wait(seconds(2)), -1);
    EXPECT_EQ(miner.stop(SIGTERM, seconds(30)), 0) << miner.text();
}


// A run of an algorithm the CPU cannot mine used to print its start line and
// then nothing: refused by the miner ("-t" turns KawPow off), or taken by the
// core and refused by the CPU backend (a KawPow profile, which the CPU
// backend never runs). Either way the failure line with the reason, then the
// exit line, and the program waits for a signal as after any run.
TEST(CorvexBenchmark, ARunOfAnAlgorithmTheCpuCannotMineFails)
{
    struct Case
    {
        std::vector<std::string> args;
        const char *reason;
    };

    BenchRun run(R"({"hash":"FB3BED49211E3BF6","size":2,"algo":"kawpow","seed":"00000000"})");
    const std::string profile = run.config() + ".kawpow.json";
    std::ofstream(profile) << R"({"benchmark":{"verify":"ci-short","service":"127.0.0.1:)" << run.port()
                           << R"("},"cpu":{"kawpow":[-1]},"autosave":false})";
    const Case cases[] = {
        { run.args("1"), "the service named kawpow, which no enabled backend runs" },
        { { corvexPath(), "-c", profile }, "cpu disabled for kawpow (no suitable configuration found)" },
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        MinerProcess miner(c.args);
        ASSERT_TRUE(miner.waitForLine(std::regex(R"(bench +.*press .*Ctrl\+C.* to exit)"), seconds(60))) << miner.text();
        const std::string failed = std::string("benchmark failed: \x1b[0m\x1b[1;31m\"") + c.reason + "\"";
        EXPECT_EQ(miner.matching(std::regex(escaped(failed))).size(), 1u) << miner.text();
        EXPECT_TRUE(miner.matching(std::regex("benchmark finished")).empty()) << miner.text();
        EXPECT_EQ(miner.wait(seconds(1)), -1);
        EXPECT_EQ(miner.stop(SIGTERM, seconds(30)), 0) << miner.text();
    }
}
