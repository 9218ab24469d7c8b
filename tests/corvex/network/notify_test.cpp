/*
 * Drives the notify-style stratum client (subscribe, authorize, then notify messages) and the
 * switching client that can fall into that dialect, each against a local StratumTestPool. A
 * PoolClientRecorder listens to the client and collects login successes, jobs, share results and
 * closes, while LogCapture keeps the log. script() installs a pool handler that answers subscribe
 * and authorize with fixed texts. start() builds the client with a 60 s retry pause, so it does
 * not reconnect unless a test shortens the pause. TearDown releases the client through
 * deleteLater() and waits for the client registry to empty.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "LogCapture.h"
#include "PoolClientRecorder.h"
#include "StratumTestPool.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/NotifyStratumClient.h"
#include "corvex/network/PoolClientRegistry.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/SwitchingStratumClient.h"
#include "corvex/network/UvDnsBackend.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

using namespace corvex;
using test::StratumTestPool;

namespace {

const char *const kAgent = "corvex-test/1.0";


PoolEntry entry(uint16_t port, const std::string &algo, const std::string &extra = "")
{
    rapidjson::Document doc;
    doc.Parse(("{\"url\":\"127.0.0.1:" + std::to_string(port) + "\",\"user\":\"wallet\",\"pass\":\"x\",\"algo\":\"" + algo +
               "\"" + extra + "}").c_str());
    return PoolEntry(doc);
}


bool has(const std::string &line, const std::string &text)
{
    return line.find(text) != std::string::npos;
}


std::string answer(const std::string &request, const std::string &result, const std::string &error = "null")
{
    // Copies the request's id into the reply, so the client can match the answer to its pending
    // request. error is raw JSON and defaults to null.
    return "{\"id\":" + StratumTestPool::requestId(request) + ",\"result\":" + result + ",\"error\":" + error + "}";
}


// 64 hex chars, 32 bytes, of which only the last is 0xbb, so a test can see where the header hash
// ends in the job blob.
const std::string kHeaderHash = std::string(62, 'a') + "bb";


std::string repeat(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}


// A KawPow notification whose parameters are job id, header hash, a 64-char field of fives,
// target, a true flag, height 1234 and a bits value. The default target gives job difficulty
// UINT64_MAX / 0xffff0000.
std::string kawPowNotify(const std::string &id, const std::string &target = "00000000ffff0000",
                         const std::string &header = kHeaderHash)
{
    return "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"" + id + "\",\"" + header + "\",\"" +
           std::string(64, '5') + "\",\"" + target + "\",true,1234,\"1b0404cb\"]}";
}


// A GhostRider coinbase whose height is 100000.
std::string ghostRiderNotify(const std::string &id)
{
    // Version "00000020", time "5f5e1000" and extranonce2 filled in by the client make up the
    // fields the GhostRider submit test reads back.
    const std::string cb1 = "01000000" "01" + std::string(64, '0') + "ffffffff" "20" "03a08601";
    return "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"" + id + "\",\"" + std::string(64, '1') + "\",\"" + cb1 +
           "\",\"ffffffff00\",[],\"00000020\",\"1b0404cb\",\"5f5e1000\",true]}";
}


class NotifyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DnsResolver::reset();
        UvDnsBackend::setLookupFunction(nullptr);
    }

    void TearDown() override
    {
        // deleteLater() frees the client through the loop, so the registry is then polled for up
        // to 2 s until it is empty.
        if (client) {
            client->deleteLater();
            client = nullptr;
        }
        test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000);
        EXPECT_EQ(PoolClientRegistry::size(), 0u);
        test::runLoopFor(20);
    }

    // The pool answers subscribe and authorize with the given results and
    // hands every other line to `then`.
    void script(const std::string &subscribe, const std::string &authorize,
                std::function<void(StratumTestPool::Connection &, const std::string &)> then = nullptr)
    {
        // The lambda copies the answer texts, so it stays valid after script() returns. Every
        // connection gets the same answers.
        pool.setHandler([=](StratumTestPool::Connection &conn, const std::string &line) {
            if (has(line, "\"mining.subscribe\"")) {
                conn.send(answer(line, subscribe));
            }
            else if (has(line, "\"mining.authorize\"")) {
                // A text starting with "error:" is sent as the error with a null result; for
                // example "error:[24]" becomes "result":null,"error":[24]. Any other text is sent
                // as the result.
                conn.send(authorize.rfind("error:", 0) == 0 ? answer(line, "null", authorize.substr(6))
                                                            : answer(line, authorize));
            }
            else if (then) {
                then(conn, line);
            }
        });
    }

    void start(const PoolEntry &pool, bool switching = false)
    {
        // Both kinds are kept through a NotifyStratumClient pointer, since SwitchingStratumClient
        // derives from it.
        client = switching ? new SwitchingStratumClient(0, kAgent, &rec) : new NotifyStratumClient(0, kAgent, &rec);
        client->setPool(pool);
        // A minute-long retry pause keeps a closed client from reconnecting during the test, which
        // matters when the tests count closes.
        client->setRetryPause(60000);
        client->connect();
    }

    bool waitFor(const std::function<bool()> &pred, uint64_t ms = 5000)
    {
        return test::runLoopUntil(pred, ms, client);
    }

    std::vector<std::string> logWith(const std::string &text) const { return test::linesWith(log.plain(), text); }

    test::LogCapture log;
    test::PoolClientRecorder rec;
    StratumTestPool pool;
    NotifyStratumClient *client = nullptr;
};

} // namespace


TEST_F(NotifyTest, KawPowLoginJobAndSubmitTexts)
{
    // The subscribe answer carries extranonce 0x1a2b. Submits for p1 are accepted, those for p2
    // get a false result, and those for p3 an error array.
    script("[[[\"mining.notify\",\"s1\"]],\"0x1a2b\"]", "true", [](auto &conn, const std::string &line) {
        if (has(line, "\"p1\"")) {
            conn.send(answer(line, "true"));
        }
        else if (has(line, "\"p2\"")) {
            conn.send(answer(line, "false"));
        }
        else if (has(line, "\"p3\"")) {
            conn.send(answer(line, "null", "[21,\"Job not found\",null]"));
        }
    });
    start(entry(pool.port(), "kawpow"));
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 1 && client->extraNonce() != 0; }));

    const auto lines = pool.lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string sub = StratumTestPool::requestId(lines[0]);
    EXPECT_EQ(lines[0], "{\"id\":" + sub + ",\"jsonrpc\":\"2.0\",\"method\":\"mining.subscribe\",\"params\":[\"corvex-test/1.0\"]}");
    // The authorize request follows the subscribe request with the next id.
    EXPECT_EQ(lines[1], "{\"id\":" + std::to_string(std::stoll(sub) + 1) +
                        ",\"jsonrpc\":\"2.0\",\"method\":\"mining.authorize\",\"params\":[\"wallet\",\"x\"]}");
    EXPECT_STREQ(client->extraNonceText().data(), "1a2b");
    // The extranonce sits in the top bytes of the 64-bit nonce, so 1a2b becomes
    // 0x1a2b000000000000.
    EXPECT_EQ(client->extraNonce(), 0x1a2b000000000000ULL);

    for (const char *id : { "p1", "p2", "p3" }) {
        pool.broadcast(kawPowNotify(id));
        // id[1] - '0' turns "p1", "p2", "p3" into the expected counts 1, 2, 3.
        ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == static_cast<size_t>(id[1] - '0'); }));

        const Job &job = rec.jobs.back();
        EXPECT_STREQ(job.id().data(), id);
        // A 76-byte blob, with the header hash's last byte at 31 and the extranonce's bytes from
        // 32 in little-endian order.
        EXPECT_EQ(job.size(), 76u);
        EXPECT_EQ(job.blob()[31], 0xbb);
        const uint8_t nonce[8] = { 0, 0, 0, 0, 0, 0, 0x2b, 0x1a };
        EXPECT_EQ(memcmp(job.blob() + 32, nonce, 8), 0);
        EXPECT_EQ(job.diff(), UINT64_MAX / 4294901760ULL);
        EXPECT_EQ(job.height(), 1234u);

        uint8_t hash[32] = {};
        hash[3] = 1;   // big-endian first word: actual difficulty (2^64-1) / 2^32
        uint8_t header[32], mix[32];
        memset(header, 0xab, sizeof(header));
        memset(mix, 0xcd, sizeof(mix));
        // The nonce keeps the extranonce prefix, and the submit sends it as a 0x-prefixed 16-digit
        // hex string, followed by the header and mix hashes.
        const int64_t sent = client->submit(JobResult(job, 0x1a2b0000000000ffULL, hash, header, mix));
        ASSERT_GT(sent, 0);
        ASSERT_TRUE(waitFor([&] { return rec.results.size() == static_cast<size_t>(id[1] - '0'); }));

        EXPECT_EQ(pool.firstLineWith("\"" + std::string(id) + "\",\"0x"),
                  "{\"id\":" + std::to_string(sent) + ",\"jsonrpc\":\"2.0\",\"method\":\"mining.submit\",\"params\":[\"wallet\",\"" +
                      id + "\",\"0x1a2b0000000000ff\",\"0x" + repeat("ab", 32) + "\",\"0x" + repeat("cd", 32) + "\"]}");
        EXPECT_EQ(rec.results.back().submission.actualDiff, UINT64_MAX / (uint64_t(1) << 32));
    }

    EXPECT_TRUE(rec.results[0].accepted);
    EXPECT_FALSE(rec.results[1].accepted);
    // A false result with no error is reported as "share rejected"; for an error array the message
    // at index 1 is reported.
    EXPECT_EQ(rec.results[1].error, "share rejected");
    EXPECT_FALSE(rec.results[2].accepted);
    EXPECT_EQ(rec.results[2].error, "Job not found");
    EXPECT_TRUE(rec.closes.empty());
    EXPECT_EQ(rec.loginSuccesses, 1);
}


TEST_F(NotifyTest, GhostRiderDifficultyJobAndSubmit)
{
    // The extranonce is aabbccdd, and the third element sets a 4-byte extranonce2.
    script("[[],\"aabbccdd\",4]", "true", [](auto &conn, const std::string &line) {
        if (has(line, "mining.submit")) {
            conn.send(answer(line, "true"));
        }
    });
    start(entry(pool.port(), "ghostrider"));
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 1 && client->extraNonce2Size() == 4; }));

    // Before any difficulty, no share could meet the job.
    pool.broadcast(ghostRiderNotify("g0"));
    // A notify that arrives before any set_difficulty is refused: with difficulty zero, no share
    // could meet the job.
    ASSERT_TRUE(waitFor([&] { return !logWith("invalid mining.notify notification: difficulty is zero or not set").empty(); }));
    EXPECT_TRUE(rec.jobs.empty());

    // A tiny pool difficulty comes out as 1 rather than 0, and a pool difficulty of 1 becomes
    // 65536, so pool difficulties are scaled by 65536.
    pool.broadcast("{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[0.00001]}");
    ASSERT_TRUE(waitFor([&] { return client->diff() == 1; }));
    pool.broadcast("{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[1]}");
    ASSERT_TRUE(waitFor([&] { return client->diff() == 65536; }));

    pool.broadcast(ghostRiderNotify("g1"));
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));
    const Job &job = rec.jobs[0];
    // An 80-byte header, whose height comes from the coinbase and whose difficulty is the latest
    // set_difficulty.
    EXPECT_EQ(job.size(), 80u);
    EXPECT_EQ(job.height(), 100000u);
    EXPECT_EQ(job.diff(), 65536u);
    EXPECT_STREQ(job.extraNonce().data(), "aabbccdd");
    EXPECT_EQ(job.blob()[0], 0x20);   // the version's bytes reversed
    EXPECT_EQ(job.blob()[68], 0x00);  // time 5f5e1000 reversed
    EXPECT_EQ(job.blob()[71], 0x5f);

    uint8_t hash[32] = {};
    hash[31] = 1;
    const int64_t sent = client->submit(JobResult(job, 0xabcd, hash));
    ASSERT_GT(sent, 0);
    ASSERT_TRUE(waitFor([&] { return rec.results.size() == 1; }));
    // The submit parameters are user, job id, the 4-byte extranonce2 (all zeros here), the time as
    // sent, and the nonce as 8 hex digits.
    EXPECT_EQ(pool.firstLineWith("mining.submit"), "{\"id\":" + std::to_string(sent) +
                                         ",\"jsonrpc\":\"2.0\",\"method\":\"mining.submit\",\"params\":[\"wallet\",\"g1\","
                                         "\"00000000\",\"5f5e1000\",\"0000abcd\"]}");
    EXPECT_TRUE(rec.results[0].accepted);
    // Only the hash's last byte is 1, giving an actual difficulty of UINT64_MAX / 2^56, while the
    // submission keeps the job's 65536.
    EXPECT_EQ(rec.results[0].submission.actualDiff, UINT64_MAX / (uint64_t(1) << 56));
    EXPECT_EQ(rec.results[0].submission.diff, 65536u);
}


TEST_F(NotifyTest, FailedAuthorizationsClose)
{
    const struct
    {
        const char *authorize;
        const char *line;
    } cases[] = {
        { "false", "login failed" },
        { "error:[24,\"Unauthorized worker\",null]", "Unauthorized worker" },
        { "error:{\"code\":-1,\"message\":\"bad user\"}", "bad user" },
        { "error:\"plain text\"", "plain text" },
        { "error:[24]", "mining.authorize call failed" },
        { "\"yes\"", "invalid mining.authorize response: result is not a boolean" },
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.authorize);
        // A fresh log capture and recorder per case keep the earlier cases' lines and closes out
        // of the counts.
        test::LogCapture caseLog;
        rec = test::PoolClientRecorder();
        script("[[],\"00\"]", c.authorize);
        start(entry(pool.port(), "kawpow"));
        ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
        EXPECT_EQ(rec.loginSuccesses, 0);

        const auto lines = test::linesWith(caseLog.plain(), c.line);
        ASSERT_EQ(lines.size(), 1u);
        // The line is the client's tag with its colors removed, followed by the message.
        EXPECT_EQ(lines[0], Logger::stripColors(client->tag(), strlen(client->tag())) + " " + c.line);

        client->deleteLater();
        client = nullptr;
        ASSERT_TRUE(test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000));
    }
}


TEST_F(NotifyTest, MalformedMessagesAreReportedAndIgnored)
{
    // The subscribe answer asks for 17-byte extranonce2, which is refused (see below), yet login
    // still succeeds.
    script("[[],\"1234\",17]", "true");
    start(entry(pool.port(), "ghostrider"));
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 1; }));

    const struct
    {
        std::string message;
        const char *line;
    } cases[] = {
        { "{\"method\":\"mining.set_difficulty\",\"params\":{}}",
          "invalid mining.set_difficulty notification: params is not an array" },
        { "{\"method\":\"mining.set_difficulty\",\"params\":[]}",
          "invalid mining.set_difficulty notification: params array is empty" },
        { "{\"method\":\"mining.set_difficulty\",\"params\":[\"1\"]}",
          "invalid mining.set_difficulty notification: difficulty is not a number" },
        { "{\"method\":\"mining.set_extranonce\",\"params\":[\"123456789a\"]}",
          "Invalid mining.set_extranonce notification: extra nonce is too long" },
        { "{\"method\":\"mining.set_extranonce\",\"params\":[]}",
          "invalid mining.set_extranonce notification: params array is empty" },
        { "{\"method\":\"mining.notify\",\"params\":\"x\"}", "invalid mining.notify notification: params is not an array" },
        { "{\"method\":\"mining.notify\",\"params\":[\"a\",\"b\",\"c\",\"d\",[],\"f\",\"g\"]}",
          "invalid mining.notify notification: params array has wrong size" },
        { "{\"method\":\"mining.notify\",\"params\":[1,\"b\",\"c\",\"d\",[],\"f\",\"g\",\"h\"]}",
          "invalid mining.notify notification: invalid job id" },
        { "{\"method\":\"mining.notify\",\"params\":[\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\",\"h\"]}",
          "invalid mining.notify notification: invalid param array" },
    };

    for (const auto &c : cases) {
        pool.broadcast(c.message);
        ASSERT_TRUE(waitFor([&] { return !logWith(c.line).empty(); })) << c.line;
    }

    // The subscribe answer's oversized extranonce2 was refused too.
    EXPECT_EQ(logWith("invalid mining.subscribe response: extra nonce2 size is too large").size(), 1u);
    EXPECT_EQ(client->extraNonce2Size(), 0u);
    EXPECT_TRUE(client->extraNonceText().isEmpty());
    EXPECT_TRUE(rec.closes.empty());
    EXPECT_TRUE(rec.jobs.empty());
}


TEST_F(NotifyTest, KawPowJobsWithoutABlobOrTargetAreRefused)
{
    // An empty "0x" extranonce is accepted, so these notifications fail on their own fields only.
    script("[[],\"0x\"]", "true");
    start(entry(pool.port(), "kawpow"));
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 1; }));

    // A header hash with a 0x prefix is refused, as is one a hex digit short.
    pool.broadcast(kawPowNotify("k1", "00000000ffff0000", "0x" + kHeaderHash));
    ASSERT_TRUE(waitFor([&] { return !logWith("invalid mining.notify notification: invalid header hash").empty(); }));
    // One hex digit short: the extra nonce would slide half a byte.
    pool.broadcast(kawPowNotify("k1", "00000000ffff0000", kHeaderHash.substr(1)));
    ASSERT_TRUE(waitFor([&] { return logWith("invalid mining.notify notification: invalid header hash").size() == 2; }));
    // An all-zero target is refused.
    pool.broadcast(kawPowNotify("k2", "0000000000000000"));
    ASSERT_TRUE(waitFor([&] { return !logWith("invalid mining.notify notification: target is zero").empty(); }));
    // Six parameters with a number in the header slot fail as an invalid param array.
    pool.broadcast("{\"method\":\"mining.notify\",\"params\":[\"k3\",7,\"s\",\"t\",true,1]}");
    ASSERT_TRUE(waitFor([&] { return !logWith("invalid mining.notify notification: invalid param array").empty(); }));

    EXPECT_TRUE(rec.jobs.empty());
    EXPECT_TRUE(rec.closes.empty());
}


TEST_F(NotifyTest, SubscribeAnswers)
{
    const struct
    {
        const char *result;
        const char *line;
    } cases[] = {
        { "{}", "invalid mining.subscribe response: result is not an array" },
        { "[[]]", "invalid mining.subscribe response: result array is too short" },
        { "[[],1]", "invalid mining.subscribe response: extra nonce is not a string" },
        { "[[],\"123\"]", "invalid mining.subscribe response: extra nonce has an odd number of hex chars" },
        { "[[],\"123456789a\"]", "Invalid mining.subscribe response: extra nonce is too long" },
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        test::LogCapture caseLog;
        rec = test::PoolClientRecorder();
        script(c.result, "true");
        start(entry(pool.port(), "kawpow"));
        // Waits for login and for at least one line with either spelling, "invalid" or "Invalid",
        // since the messages use both.
        ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 1 && !test::linesWith(caseLog.plain(), "invalid").empty() +
                                                                        !test::linesWith(caseLog.plain(), "Invalid").empty(); }));
        EXPECT_EQ(test::linesWith(caseLog.plain(), c.line).size(), 1u);
        EXPECT_TRUE(rec.closes.empty());

        client->deleteLater();
        client = nullptr;
        ASSERT_TRUE(test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000));
    }
}


TEST_F(NotifyTest, RepeatedOrRefusedJobsClose)
{
    script("[[],\"00\"]", "true");
    start(entry(pool.port(), "kawpow"));
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 1; }));

    pool.broadcast(kawPowNotify("d1"));
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));
    // The same job id a second time on one connection closes the client with a "duplicate job"
    // line.
    pool.broadcast(kawPowNotify("d1"));
    ASSERT_TRUE(waitFor([&] { return rec.closes.size() == 1; }));
    EXPECT_EQ(logWith("duplicate job received, reconnect").size(), 1u);

    client->deleteLater();
    client = nullptr;
    ASSERT_TRUE(test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000));

    // The job follows the authorize answer on the same connection.
    pool.setHandler([](StratumTestPool::Connection &conn, const std::string &line) {
        if (has(line, "\"mining.subscribe\"")) {
            conn.send(answer(line, "[[],\"00\"]"));
        }
        else if (has(line, "\"mining.authorize\"")) {
            conn.send(answer(line, "true"));
            conn.send(kawPowNotify("r1"));
        }
    });
    rec = test::PoolClientRecorder();
    // The recorder refuses every algorithm, so the first job closes the connection with an
    // "incompatible/disabled algorithm" line and is not recorded.
    rec.refuseAlgorithms = true;
    start(entry(pool.port(), "kawpow"));
    ASSERT_TRUE(waitFor([&] { return rec.closes.size() == 1; }));
    EXPECT_EQ(logWith("[127.0.0.1:" + std::to_string(pool.port()) + "] incompatible/disabled algorithm \"kawpow\" detected, reconnect")
                  .size(), 1u);
    EXPECT_TRUE(rec.jobs.empty());
}


// A pool that sends the same job first on every connection: the job of the
// connection before is no duplicate on the next one.
TEST_F(NotifyTest, SameJobAfterAReconnectIsTaken)
{
    // Every connection gets job d1 right after authorize.
    pool.setHandler([](StratumTestPool::Connection &conn, const std::string &line) {
        if (has(line, "\"mining.subscribe\"")) {
            conn.send(answer(line, "[[],\"00\"]"));
        }
        else if (has(line, "\"mining.authorize\"")) {
            conn.send(answer(line, "true"));
            conn.send(kawPowNotify("d1"));
        }
    });
    start(entry(pool.port(), "kawpow"));
    // A 50 ms retry pause lets the client come back quickly after closeAll().
    client->setRetryPause(50);
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));

    pool.closeAll();
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 2; }));
    test::runLoopFor(200);
    // Only the close caused by closeAll() is recorded, with the value 1; d1 on the new connection
    // logs no duplicate.
    EXPECT_EQ(rec.closes, std::vector<int>{ 1 });
    EXPECT_EQ(rec.loginSuccesses, 2);
    EXPECT_TRUE(logWith("duplicate job").empty());
}


TEST_F(NotifyTest, SwitchingFollowsTheLoginReply)
{
    // A reply with a job stays classic.
    pool.setHandler([](StratumTestPool::Connection &conn, const std::string &line) {
        // Connection 0 answers the login with a job, connection 1 with rx/0 and no job, and any
        // later connection with kawpow, extranonce 0x1a2b and no job.
        if (has(line, "\"login\"")) {
            if (conn.index() == 0) {
                conn.send(StratumTestPool::loginReply(line, "rpc1", StratumTestPool::job("c1")));
            }
            else if (conn.index() == 1) {
                conn.send(answer(line, "{\"id\":\"rpc2\",\"algo\":\"rx/0\",\"extra_nonce\":\"00\"}"));
            }
            else {
                conn.send(answer(line, "{\"id\":\"rpc3\",\"algo\":\"kawpow\",\"extra_nonce\":\"0x1a2b\"}"));
            }
        }
        else if (has(line, "mining.submit")) {
            conn.send(answer(line, "true"));
        }
    });

    auto *switching = new SwitchingStratumClient(0, kAgent, &rec);
    client = switching;
    client->setPool(entry(pool.port(), "cn/r"));
    client->setRetryPause(50);
    client->connect();

    // A login reply that carries a job keeps the classic dialect.
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));
    EXPECT_FALSE(switching->isNotifyMode());
    EXPECT_STREQ(rec.jobs[0].id().data(), "c1");

    // The next connection names an algorithm of neither family: login error 6.
    pool.closeAll();
    // An rx/0 reply without a job gives login error 6, and the client stays classic and retries.
    ASSERT_TRUE(waitFor([&] { return !logWith("login error code: 6").empty(); }));
    EXPECT_FALSE(switching->isNotifyMode());

    // Then a KawPow pool without a job: notify dialect from now on.
    ASSERT_TRUE(waitFor([&] { return switching->isNotifyMode(); }));
    // The kawpow reply switches the client to notify mode with the pool's algorithm and its
    // extranonce in the top bytes.
    EXPECT_EQ(client->pool().algorithm().id(), Algorithm::KAWPOW_RVN);
    EXPECT_EQ(client->extraNonce(), 0x1a2b000000000000ULL);

    pool.broadcast(kawPowNotify("n1"));
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 2; }));
    EXPECT_EQ(rec.loginSuccesses, 3);   // the classic login, then the first notify of the notify login

    uint8_t hash[32] = {};
    hash[7] = 1;
    ASSERT_GT(client->submit(JobResult(rec.jobs[1], 1, hash)), 0);
    ASSERT_TRUE(waitFor([&] { return rec.results.size() == 1; }));
    EXPECT_TRUE(rec.results[0].accepted);
    // In notify mode the share is sent as mining.submit with a 0x-prefixed 16-digit nonce.
    EXPECT_TRUE(has(pool.firstLineWith("mining.submit"), "\"params\":[\"wallet\",\"n1\",\"0x0000000000000001\""));
}


// Only requests whose answer the client waits for hold the 20-second answer
// deadline. A NiceHash pool that never answers mining.extranonce.subscribe
// (sent without a callback) keeps its one connection however long it mines;
// a share it leaves unanswered still ends the connection 20 s after it went.
TEST_F(NotifyTest, AnUnansweredExtranonceSubscriptionHoldsNoDeadline)
{
    // Only subscribe and authorize are answered; the extranonce.subscribe request and submits get
    // no reply.
    script("[[],\"1a2b\"]", "true");   // everything else goes unanswered
    start(entry(pool.port(), "kawpow", ",\"nicehash\":true"));
    ASSERT_TRUE(waitFor([&] {
        return rec.loginSuccesses == 1 && !pool.firstLineWith("\"mining.extranonce.subscribe\"").empty();
    }));
    pool.broadcast(kawPowNotify("n1"));
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));
    // A zero expire() means no answer deadline is pending, even with extranonce.subscribe
    // unanswered.
    EXPECT_EQ(client->expire(), 0u);

    // A minute of the test clock, a tick a second as the strategy gives them.
    const uint64_t start = static_cast<uint64_t>(SteadyClock::milliseconds());
    // Sixty one-second ticks from the current clock, the way the strategy drives tick(), without
    // waiting a real minute.
    for (uint64_t second = 1; second <= 60; ++second) {
        client->tick(start + second * 1000);
    }
    test::runLoopFor(50, client);
    EXPECT_TRUE(rec.closes.empty());
    EXPECT_EQ(client->state(), BasePoolClient::ConnectedState);
    EXPECT_EQ(pool.connections(), 1);
    EXPECT_TRUE(logWith("no answer from the pool").empty());

    uint8_t hash[32] = {}, header[32] = {}, mix[32] = {};
    hash[3] = 1;
    const uint64_t sent = static_cast<uint64_t>(SteadyClock::milliseconds());
    ASSERT_GT(client->submit(JobResult(rec.jobs.back(), 0x1a2b000000000001ULL, hash, header, mix)), 0);
    // At 19 s the unanswered submit is still within its deadline; at 21 s the client closes with
    // the 20-second read error.
    client->tick(sent + 19000);
    test::runLoopFor(20, client);
    EXPECT_TRUE(rec.closes.empty());
    client->tick(sent + 21000);
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    EXPECT_EQ(logWith("read error: \"no answer from the pool in 20 seconds\"").size(), 1u);
}
