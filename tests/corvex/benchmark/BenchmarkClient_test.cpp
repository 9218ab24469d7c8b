// The benchmark pool client: the standard job and its variants, the
// finished line against the reference sums, and the service conversations
// (publish, verify, failures) with a loopback HTTPS test service.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <netdb.h>
#include <rapidjson/document.h>
#include <uv.h>

#include "../network/HttpTestServer.h"
#include "../network/LogCapture.h"
#include "../network/PoolClientRecorder.h"
#include "../network/StratumTestPool.h"
#include "../network/TrustedCertificate.h"
#include "corvex/backend/BenchmarkSession.h"
#include "corvex/backend/IBackend.h"
#include "corvex/benchmark/BenchmarkClient.h"
#include "corvex/benchmark/BenchmarkOptions.h"
#include "corvex/http/HttpConnection.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/UvDnsBackend.h"
#include "corvex/runtime/String.h"

using namespace corvex;
using test::HttpTestServer;

namespace {

// A backend that only describes itself, for the done request.
class DescribedBackend : public IBackend
{
public:
    bool isEnabled() const override                             { return true; }
    bool isEnabled(const Algorithm &) const override            { return true; }
    bool tick(uint64_t) override                                { return true; }
    const HashrateHistory *hashrate() const override            { return nullptr; }
    const String &profileName() const override                  { return m_type; }
    const String &type() const override                         { return m_type; }
    void execCommand(char) override                             {}
    void prepare(const Job &) override                          {}
    void printHashrate(bool) override                           {}
    void printHealth() override                                 {}
    void setJob(const Job &) override                           {}
    void start(IWorker *, bool) override                        {}
    void stop() override                                        {}
    void handleRequest(ApiCall &) override                      {}
    Benchmark *benchmark() const override                       { return nullptr; }
    void printBenchProgress() const override                    {}

    // Describes itself only as {"type":"cpu"}, which the done request carries under "backend"
    // (checked in PublishingARun).
    rapidjson::Value toJSON(rapidjson::Document &doc) const override
    {
        rapidjson::Value out(rapidjson::kObjectType);
        out.AddMember("type", "cpu", doc.GetAllocator());
        return out;
    }

private:
    String m_type = "cpu";
};


rapidjson::Document parse(const std::string &json)
{
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return doc;
}


// Sixteen upper-case hex digits, zero padded: 0x1234 becomes "0000000000001234". This is the form
// the finished line, the service answers and the done body use for sums.
std::string hex(uint64_t value)
{
    return fmt::format("{:016X}", value);
}


class BenchmarkClientTest : public ::testing::Test
{
protected:
    // Clears the resolver and any lookup override a previous test left, so each test resolves
    // names from scratch.
    void SetUp() override
    {
        DnsResolver::reset();
        UvDnsBackend::setLookupFunction(nullptr);
    }

    // Deletes the client first, then runs the loop until every HTTP connection has closed (up to
    // 3000), so no request outlives the test. Every test must leave the benchmark session
    // finished.
    void TearDown() override
    {
        delete client;
        test::runLoopUntil([] { return HttpConnection::count() == 0; }, 3000);
        EXPECT_TRUE(BenchmarkSession::isFinished());
        UvDnsBackend::setLookupFunction(nullptr);
    }

    // The client sends its events to the recorder. The fixture owns it through client and deletes
    // it in TearDown, so a test that makes a second client deletes the first and nulls the
    // pointer.
    BenchmarkClient *make(const std::string &json)
    {
        const rapidjson::Document doc = parse(json);
        auto options = BenchmarkOptions::create(doc, true);
        EXPECT_NE(options, nullptr) << json;
        client = new BenchmarkClient(options, &recorder);
        return client;
    }

    // Matches against everything captured since the test began, so counts include earlier rows of
    // a loop.
    std::vector<std::string> lines(const std::string &text) const { return test::linesWith(log.plain(), text); }

    // The HTTPS service, trusted through the process's trusted certificate.
    std::string service()
    {
        return "127.0.0.1:" + std::to_string(server.port());
    }

    // Ends the run as the hashing threads would.
    void finish(size_t threads)
    {
        // One call stands for one hashing thread ending. Calling it as many times as the session
        // was started with ends the run; PublishingARun starts with 2 and finishes 2.
        for (size_t i = 0; i < threads; ++i) {
            BenchmarkSession::onThreadDone();
        }
    }

    test::LogCapture log;
    test::PoolClientRecorder recorder;
    // Members are built in declaration order, so the certificate exists before the server that is
    // built from it.
    const test::TestCertificate &cert = test::trustedCertificate();   // before any request verifies
    HttpTestServer server{ cert };
    DescribedBackend backend;
    BenchmarkClient *client = nullptr;
};

} // namespace


TEST_F(BenchmarkClientTest, ThePlainRunHandsOutTheStandardJobAtOnce)
{
    // With no service and no submit, connect hands out the job at once and never contacts the
    // server (checked below).
    make(R"({"size":"1M"})")->connect();

    EXPECT_EQ(lines(" bench    start benchmark hashes 1M algo rx/0").size(), 1u);
    EXPECT_EQ(recorder.loginSuccesses, 1);
    ASSERT_EQ(recorder.jobs.size(), 1u);

    const Job &job = recorder.jobs[0];
    EXPECT_EQ(job.size(), 112u);
    // "1M" in the options becomes a run size of 1000000.
    EXPECT_EQ(job.benchSize(), 1000000u);
    EXPECT_EQ(job.diff(), UINT64_MAX);
    EXPECT_EQ(job.height(), 1u);
    EXPECT_STREQ(job.id().data(), "00000000");
    EXPECT_EQ(job.seed(), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(std::vector<uint8_t>(job.blob(), job.blob() + 112), std::vector<uint8_t>(112, 0));
    EXPECT_EQ(server.connections(), 0);

    // A later size in the start line: 250K.
    delete client;
    client = nullptr;
    // A lower-case "k" is accepted, and the start line prints it upper-case.
    make(R"({"size":"250k"})")->connect();
    EXPECT_EQ(lines(" bench    start benchmark hashes 250K algo rx/0").size(), 1u);
}


TEST_F(BenchmarkClientTest, GhostRiderRotationAndSeeds)
{
    // The rotation option only alters bytes from offset 4 of the blob, as the expected first seven
    // bytes show.
    make(R"({"size":"1M","algo":"ghostrider","rotation":"21"})")->connect();
    ASSERT_EQ(recorder.jobs.size(), 1u);
    const uint8_t *blob = recorder.jobs[0].blob();
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + 7), (std::vector<uint8_t>{ 0, 0, 0, 0, 0x30, 0x01, 0 }));

    struct Case
    {
        std::string seed;
        bool applied;
    };
    // A seed is applied only as even-length hex text shorter than the blob. "0102030405" writes
    // bytes 1 to 5 at the start. Seven or nine characters, 224 characters (112 bytes, the blob's
    // whole size) or non-hex text leave the blob as it was and print no seed line.
    const Case cases[] = {
        { "0102030405", true },
        { "0102030", false },             // 7 characters
        { "010203040", false },           // odd length
        { std::string(224, '1'), false }, // as long as the blob
        { "01020304zz", false },          // not hex
    };

    for (const Case &c : cases) {
        delete client;
        client = nullptr;
        recorder.jobs.clear();
        // Seed lines are counted before each case, because the fixture's capture keeps the lines
        // of every earlier row.
        const size_t seedLines = lines(" bench    seed ").size();

        make(R"({"size":"1M","hash":"1","seed":")" + c.seed + "\"}")->connect();
        ASSERT_EQ(recorder.jobs.size(), 1u);
        const Job &job = recorder.jobs[0];
        // Bytes 0 and 4 hold 1 and 5 only if the five seed bytes were written.
        EXPECT_EQ(job.blob()[0] == 1 && job.blob()[4] == 5, c.applied) << c.seed;
        EXPECT_EQ(lines(" bench    seed ").size(), seedLines + (c.applied ? 1 : 0)) << c.seed;
        EXPECT_EQ(job.benchSize(), 1000000u);
    }
}


TEST_F(BenchmarkClientTest, TheFinishedLineAgainstTheReferenceSums)
{
    // A row holds the options, the thread count passed to onBenchmarkStart, the sum passed to
    // onBenchmarkDone, the colour code expected before the sum, and whether a failure line
    // follows.
    struct Case
    {
        const char *options;
        uint32_t threads;
        uint64_t sum;
        const char *color;      // of the sum
        bool mismatch;
    };

    // The same 250K sum matches with 4 threads but not with 1, so the reference depends on the
    // thread count. Ghostrider without a "hash" option gets the neutral colour and no failure. A
    // "hash" option sets the expected sum: "1234" matches 0x1234, while "1235" fails.
    const Case cases[] = {
        { R"({"size":"1M"})", 1, 0x3DF47B0A427C93D9ull, "\x1b[1;32m", false },
        { R"({"size":"250K"})", 4, 0x7D6054757BB08A63ull, "\x1b[1;32m", false },
        { R"({"size":"250K"})", 1, 0x7D6054757BB08A63ull, "\x1b[1;31m", true },
        { R"({"size":"1M","algo":"rx/wow"})", 2, 0x0F3E5400B39EA96Aull, "\x1b[1;32m", false },
        { R"({"size":"1M","algo":"ghostrider"})", 8, 0x1234ull, "\x1b[0;37m", false },
        { R"({"size":"1M","algo":"ghostrider","hash":"1234"})", 8, 0x1234ull, "\x1b[1;32m", false },
        { R"({"size":"1M","hash":"1235"})", 8, 0x1234ull, "\x1b[1;31m", true },
    };

    for (const Case &c : cases) {
        delete client;
        client = nullptr;
        // A fresh capture per row makes indexes 1, 2 and back refer to this row's lines only:
        // start, finished, an optional failure, then the exit line.
        test::LogCapture capture;

        make(c.options)->connect();
        // Start at 1000 and done at 5000 give 4.000 seconds. So 1000000 hashes print 250000.0 h/s
        // and 250000 hashes print 62500.0 h/s.
        client->onBenchmarkStart(1000, c.threads, nullptr);
        client->onBenchmarkDone(c.sum, 0, 5000);

        const auto plain   = capture.plain();
        const auto colored = capture.colored();
        ASSERT_EQ(plain.size(), c.mismatch ? 4u : 3u) << c.options;
        const uint32_t size = std::string(c.options).find("250K") != std::string::npos ? 250000 : 1000000;
        EXPECT_NE(plain[1].find(fmt::format(" bench    benchmark finished in 4.000 seconds ({:.1f} h/s) hash sum = {}",
                                            size / 4.0, hex(c.sum))),
                  std::string::npos)
            << plain[1];
        EXPECT_NE(colored[1].find(std::string(c.color) + hex(c.sum)), std::string::npos) << c.options;
        if (c.mismatch) {
            EXPECT_NE(plain[2].find(" bench    benchmark failed: \"hash sum mismatch, expected "), std::string::npos)
                << plain[2];
        }
        EXPECT_NE(plain.back().find(" bench    press Ctrl+C to exit"), std::string::npos);
    }
}


TEST_F(BenchmarkClientTest, PublishingARun)
{
    // Answers the publish POST with a token, an id and a seed, accepts the PATCH to that id, and
    // gives 404 to anything else.
    server.setHandler([](const HttpTestServer::Request &request) {
        if (request.method == "POST" && request.target == "/1/benchmark") {
            return HttpTestServer::reply(200, R"({"token":"t2","id":"b17","seed":"0a0b0c0d"})");
        }
        if (request.method == "PATCH" && request.target == "/1/benchmark/b17") {
            return HttpTestServer::reply(200, "{}");
        }
        return HttpTestServer::reply(404, "{}");
    });

    make(R"({"size":"1M","submit":true,"token":"secret","user":"me","service":")" + service() + "\"}")->connect();

    // The warm-up job: no run size yet.
    ASSERT_TRUE(test::runLoopUntil([&] { return recorder.jobs.size() == 1; }, 5000));
    // Before the session starts, a warm-up job with no run size goes out.
    EXPECT_EQ(recorder.jobs[0].benchSize(), 0u);
    EXPECT_STREQ(client->ip().data(), "127.0.0.1");

    // Starting the session returns the ready time, later sent as steady_ready_ts. It leads to the
    // publish POST and then, on its answer, to the seeded job and the start PATCH: two requests
    // before the run.
    const uint64_t ready = BenchmarkSession::start(2, &backend);
    ASSERT_TRUE(test::runLoopUntil([&] { return recorder.jobs.size() == 2 && server.requestCount() == 2; }, 5000));
    const Job &seeded = recorder.jobs[1];
    EXPECT_EQ(seeded.benchSize(), 1000000u);
    EXPECT_STREQ(seeded.id().data(), "b17");
    // The seed "0a0b0c0d" becomes bytes 10 to 13 at the start of the blob, and the fifth byte
    // stays 0.
    EXPECT_EQ(std::vector<uint8_t>(seeded.blob(), seeded.blob() + 5), (std::vector<uint8_t>{ 10, 11, 12, 13, 0 }));
    EXPECT_EQ(lines(" bench    seed 0a0b0c0d").size(), 1u);
    test::runLoopUntil([] { return HttpConnection::count() == 0; }, 3000);

    // Ending both threads sends the third request and prints the link built from the service
    // address and the returned id.
    finish(2);
    ASSERT_TRUE(test::runLoopUntil([&] { return !lines("benchmark submitted").empty(); }, 5000));
    EXPECT_EQ(lines(" bench    benchmark submitted https://127.0.0.1:" + std::to_string(server.port()) + "/benchmark/b17")
                  .size(),
              1u);
    EXPECT_EQ(lines(" bench    press Ctrl+C to exit").size(), 1u);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);

    const auto &publish = requests[0];
    // The publish uses the configured token. Both later requests use the token the service
    // returned ("t2").
    EXPECT_EQ(publish.headers.at("authorization"), "Bearer secret");
    EXPECT_EQ(publish.headers.at("host"), "127.0.0.1");
    const rapidjson::Document body = parse(publish.body);
    std::vector<std::string> names;
    for (const auto &m : body.GetObject()) {
        names.emplace_back(m.name.GetString());
    }
    // The publish body's members are compared in document order, so their sequence is part of the
    // contract.
    EXPECT_EQ(names, (std::vector<std::string>{ "size", "algo", "user", "version", "threads", "steady_ready_ts", "cpu" }));
    EXPECT_EQ(body["size"].GetUint(), 1000000u);
    EXPECT_STREQ(body["algo"].GetString(), "rx/0");
    EXPECT_STREQ(body["user"].GetString(), "me");
    EXPECT_EQ(body["threads"].GetUint(), 2u);
    EXPECT_EQ(body["steady_ready_ts"].GetUint64(), ready);
    EXPECT_TRUE(body["cpu"].IsObject());

    EXPECT_EQ(requests[1].method, "PATCH");
    EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer t2");
    EXPECT_NE(requests[1].body.find("{\"steady_start_ts\":"), std::string::npos);

    EXPECT_EQ(requests[2].headers.at("authorization"), "Bearer t2");
    const rapidjson::Document done = parse(requests[2].body);
    // The done body's hash is the session's sum in the hex() form, and "backend" is
    // DescribedBackend's toJSON.
    EXPECT_EQ(done["hash"].GetString(), hex(BenchmarkSession::hashSum()));
    EXPECT_EQ(done["diff"].GetUint(), 0u);
    EXPECT_STREQ(done["backend"]["type"].GetString(), "cpu");
    // The done time can never come before the ready time.
    EXPECT_TRUE(done["steady_done_ts"].GetUint64() >= ready);
}


TEST_F(BenchmarkClientTest, VerifyingAPublishedRun)
{
    // The sum is the process's running XOR: one hash brings it to the wanted
    // value, whatever earlier tests (or repeats) left in it.
    const uint64_t expected = 0x5A00000000000001ull;
    // Because the sum folds bytes 24 to 31 with the low byte first, a sum reading
    // 0x5A00000000000000 gives a tail of 1, and only hash[24] becomes 1.
    const uint64_t tail     = BenchmarkSession::hashSum() ^ expected;
    std::vector<uint8_t> hash(32, 0);
    for (size_t i = 0; i < 8; ++i) {
        hash[24 + i] = static_cast<uint8_t>(tail >> (8 * i));
    }
    BenchmarkSession::addHash(hash.data());
    ASSERT_EQ(BenchmarkSession::hashSum(), expected);
    // Only the verify GET gets the run description; the later PATCH gets "{}".
    server.setHandler([expected](const HttpTestServer::Request &request) {
        if (request.method == "GET") {
            return HttpTestServer::reply(200, R"({"hash":")" + hex(expected) +
                                                  R"(","size":16,"algo":"rx/wow","seed":"0000000000000000"})");
        }
        return HttpTestServer::reply(200, "{}");
    });

    // The id "a/b?c" is percent-encoded in request paths and the link, but kept as is for the job
    // id. The GET carries no authorization header, while the PATCH uses the configured token.
    make(R"({"verify":"a/b?c","token":"tok","service":")" + service() + "\"}")->connect();
    ASSERT_TRUE(test::runLoopUntil([&] { return recorder.jobs.size() == 1; }, 5000));
    EXPECT_EQ(server.requests()[0].raw.rfind("GET /1/benchmark/a%2Fb%3Fc HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(server.requests()[0].headers.count("authorization"), 0u);

    const Job &job = recorder.jobs[0];
    EXPECT_EQ(job.algorithm().id(), Algorithm::RX_WOW);
    EXPECT_EQ(job.benchSize(), 16u);
    EXPECT_STREQ(job.id().data(), "a/b?c");
    // A run size of 16 hashes prints as 0K.
    EXPECT_EQ(lines(" bench    start benchmark hashes 0K algo rx/wow").size(), 1u);

    BenchmarkSession::start(1, &backend);
    finish(1);
    ASSERT_TRUE(test::runLoopUntil([&] { return !lines("benchmark submitted").empty(); }, 5000));

    const auto colored = log.colored();
    // The computed sum equals the service's hash, so it is printed once in the match colour.
    EXPECT_EQ(test::linesWith(colored, "\x1b[1;32m" + hex(expected)).size(), 1u);
    EXPECT_EQ(lines("benchmark submitted https://127.0.0.1:" + std::to_string(server.port()) + "/benchmark/a%2Fb%3Fc").size(),
              1u);
    EXPECT_EQ(server.requests().at(1).raw.rfind("PATCH /1/benchmark/a%2Fb%3Fc HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(server.requests().at(1).headers.at("authorization"), "Bearer tok");
}


TEST_F(BenchmarkClientTest, FailuresEndTheRunWithOneLine)
{
    struct Case
    {
        const char *options;          // "%s" takes the service
        HttpTestServer::Answer answer;
        std::string line;
    };

    // The rows cover a non-JSON body, a 500 reported by its status text, a service error whose
    // newline becomes a space, an unknown algorithm, a returned token holding CR LF, an id that is
    // missing or empty, and no service at all.
    const Case cases[] = {
        { R"({"verify":"x","service":"%s"})", HttpTestServer::reply(404, "not here", "text/html"),
          "benchmark failed: \"the response is not a valid JSON response\"" },
        { R"({"verify":"x","service":"%s"})", HttpTestServer::reply(500, "{}"),
          "benchmark failed: \"Internal Server Error\"" },
        { R"({"verify":"x","service":"%s"})", HttpTestServer::reply(200, R"({"error":"quota\n[t] accepted"})"),
          "benchmark failed: \"quota [t] accepted\"" },
        { R"({"verify":"x","service":"%s"})", HttpTestServer::reply(200, R"({"size":16,"algo":"nothing"})"),
          "benchmark failed: \"the service named no known algorithm\"" },
        { R"({"size":"1M","submit":true,"service":"%s"})",
          HttpTestServer::reply(200, R"({"token":"a\r\nX-Evil: 1","id":"b","seed":"00000000"})"),
          "benchmark failed: \"the token holds characters a request header cannot carry\"" },
        { R"({"size":"1M","submit":true,"service":"%s"})", HttpTestServer::reply(200, R"({"token":"t","seed":"00000000"})"),
          "benchmark failed: \"the service named no benchmark id\"" },
        { R"({"size":"1M","submit":true,"service":"%s"})", HttpTestServer::reply(200, R"({"token":"t","id":""})"),
          "benchmark failed: \"the service named no benchmark id\"" },
        { R"({"verify":"x"})", HttpTestServer::reply(500, ""), "benchmark failed: \"no benchmark service is set (\"service\" of \"benchmark\")\"" },
    };

    const std::string address = service();
    for (const Case &c : cases) {
        delete client;
        client = nullptr;
        test::LogCapture capture;
        // Each handler captures its own copy of the answer, so it does not depend on the table
        // row.
        const HttpTestServer::Answer answer = c.answer;
        server.setHandler([answer](const HttpTestServer::Request &) { return answer; });

        std::string options = c.options;
        // Only rows with "%s" get the address, which leaves the last row without a service.
        if (options.find("%s") != std::string::npos) {
            options.replace(options.find("%s"), 2, address);
        }
        make(options)->connect();
        // Submit rows first produce the warm-up job, and their publish request is only sent once
        // the session starts.
        if (std::string(c.options).find("submit") != std::string::npos) {
            ASSERT_TRUE(test::runLoopUntil([&] { return !recorder.jobs.empty(); }, 5000));
            BenchmarkSession::start(1, &backend);
        }

        // Every failure must still finish the session; TearDown checks that too.
        ASSERT_TRUE(test::runLoopUntil([&] { return BenchmarkSession::isFinished(); }, 5000)) << c.line;
        const auto plain = capture.plain();
        ASSERT_GE(plain.size(), 2u);
        EXPECT_EQ(test::linesWith(plain, c.line).size(), 1u) << c.line << "\n" << ::testing::PrintToString(plain);
        EXPECT_NE(plain.back().find("press Ctrl+C to exit"), std::string::npos);
        recorder.jobs.clear();
    }

    // The submit case sent no start request with the forged token.
    for (const auto &request : server.requests()) {
        // The token holding CR LF was refused before it could become a header, so no request
        // carries the injected line.
        EXPECT_EQ(request.raw.find("X-Evil"), std::string::npos);
    }
}


TEST_F(BenchmarkClientTest, AFailedLookup)
{
    UvDnsBackend::setLookupFunction([](uv_loop_t *loop, uv_getaddrinfo_t *req, uv_getaddrinfo_cb cb, const char *,
                                       const char *port, const addrinfo *hints) {
        // Replaces the host with "no-such-host" and adds AI_NUMERICHOST, so getaddrinfo fails at
        // once without any network query.
        addrinfo numeric = *hints;
        numeric.ai_flags |= AI_NUMERICHOST;
        return uv_getaddrinfo(loop, req, cb, "no-such-host", port, &numeric);
    });

    make(R"({"verify":"x","service":"bench.invalid"})")->connect();
    ASSERT_TRUE(test::runLoopUntil([&] { return BenchmarkSession::isFinished(); }, 5000));
    EXPECT_EQ(lines(" bench    DNS error: \"").size(), 1u);
    EXPECT_EQ(lines("press Ctrl+C to exit").size(), 1u);
    // The lookup failed, so no run description arrived and no job went out.
    EXPECT_TRUE(recorder.jobs.empty());
}


TEST_F(BenchmarkClientTest, AServiceAnswerThatCannotMakeARunIsRefused)
{
    struct Case
    {
        const char *options;   // "%s" takes the service
        const char *body;      // the service's answer, status 200
        const char *line;
    };

    const char *const verify = R"({"verify":"x","service":"%s"})";
    const char *const submit = R"({"size":"1M","submit":true,"service":"%s"})";
    // Run sizes of 0, -1, the largest 64-bit value, 10000001 and a string are all refused. A
    // missing, non-hex, four-character or numeric seed is refused. A hash must be hex of at most
    // 16 digits. The checks run in order: "{}" fails on the size, and the bad-hash rows, which
    // also lack "algo", fail on the hash.
    const Case cases[] = {
        { verify, R"({"size":0,"algo":"rx/0","seed":"0000000000000000"})", "the service gave no valid run size" },
        { verify, R"({"size":-1,"algo":"rx/0","seed":"0000000000000000"})", "the service gave no valid run size" },
        { verify, R"({"size":18446744073709551615,"algo":"rx/0","seed":"0000000000000000"})",
          "the service gave no valid run size" },
        { verify, R"({"size":10000001,"algo":"rx/0","seed":"0000000000000000"})", "the service gave no valid run size" },
        { verify, R"({"size":"x","algo":"rx/0","seed":"0000000000000000"})", "the service gave no valid run size" },
        { verify, R"({"size":1000000,"algo":"rx/0"})", "the service gave no usable seed" },
        { verify, R"({"size":1000000,"algo":"rx/0","seed":"zz00000000000000"})", "the service gave no usable seed" },
        { verify, R"({"size":1000000,"algo":"rx/0","seed":"0000"})", "the service gave no usable seed" },
        { verify, R"({"hash":"12zz","size":1000000,"seed":"0000000000000000"})", "the service gave no valid hash sum" },
        { verify, R"({"hash":"00000000000000001","size":1000000,"seed":"0000000000000000"})",
          "the service gave no valid hash sum" },
        { verify, "{}", "the service gave no valid run size" },
        { submit, R"({"token":"t","id":"b"})", "the service gave no usable seed" },
        { submit, R"({"token":"t","id":"b","seed":7})", "the service gave no usable seed" },
    };

    const std::string address = service();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        delete client;
        client = nullptr;
        test::LogCapture capture;
        const std::string body = c.body;
        server.setHandler([body](const HttpTestServer::Request &) { return HttpTestServer::reply(200, body); });

        std::string options = c.options;
        options.replace(options.find("%s"), 2, address);
        make(options)->connect();
        // Submit rows get their description only after the warm-up job and the session start, so
        // they do get one job and one start line.
        const bool submitting = options.find("submit") != std::string::npos;
        if (submitting) {
            ASSERT_TRUE(test::runLoopUntil([&] { return !recorder.jobs.empty(); }, 5000));
            BenchmarkSession::start(1, &backend);
        }

        ASSERT_TRUE(test::runLoopUntil([&] { return BenchmarkSession::isFinished(); }, 5000));
        const auto plain = capture.plain();
        EXPECT_EQ(test::linesWith(plain, std::string("bench    benchmark failed: \"") + c.line + "\"").size(), 1u)
            << ::testing::PrintToString(plain);
        EXPECT_NE(plain.back().find("press Ctrl+C to exit"), std::string::npos);
        // No run started on the answer: no start line, no job beyond the warm-up.
        EXPECT_TRUE(test::linesWith(plain, "start benchmark").size() == (submitting ? 1u : 0u));
        EXPECT_EQ(recorder.jobs.size(), submitting ? 1u : 0u);
        recorder.jobs.clear();
    }
}
