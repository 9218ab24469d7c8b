/*
 * Drives StratumClient against StratumTestPool, a line-based JSON-RPC pool on loopback whose
 * handler answers each line the client sends. Each test starts a client with the fixture's
 * PoolClientRecorder as listener. It runs the event loop until the recorder or the captured log
 * shows the expected outcome, and checks the exact lines the pool received. The tests cover the
 * login and submit wire format, share answers, the 20 s answer deadline and keepalives, the line
 * and request size bounds, job checks, client.reconnect, DNS and connect errors, and the order of
 * close and delete. TearDown releases the client and waits until PoolClientRegistry is empty.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <rapidjson/document.h>

#include "LogCapture.h"
#include "PoolClientRecorder.h"
#include "StratumTestPool.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/NetworkBufferPool.h"
#include "corvex/network/PoolClientRegistry.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/StratumClient.h"
#include "corvex/network/UvDnsBackend.h"
#include "corvex/runtime/SteadyClock.h"
#include "corvex/test_hex.h"

using namespace corvex;
using test::StratumTestPool;

namespace {

// Sent as the agent in each login's params.
const char *const kAgent = "corvex-test/1.0";

// Steady-clock milliseconds, the scale of the expire() and keepAliveTime() deadlines that the
// tests compare against.
uint64_t nowMs()
{
    return static_cast<uint64_t>(SteadyClock::milliseconds());
}


PoolEntry entry(const std::string &json)
{
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return PoolEntry(doc);
}


// extra goes inside the object after the algo member, so it must begin with a comma, for example
// ,"rig-id":"rig1".
std::string poolJson(uint16_t port, const std::string &extra = "")
{
    return "{\"url\":\"127.0.0.1:" + std::to_string(port) + "\",\"user\":\"wallet\",\"pass\":\"x\",\"algo\":\"cn/r\"" +
           extra + "}";
}


// The login answers with a job, then every other request of the first
// connection is answered by `then` (if set).
StratumTestPool::Handler loginThen(const std::string &rpcId, const std::string &extensions = "",
                                   StratumTestPool::Handler then = nullptr)
{
    // The job's second field is 0 followed by the last character of rpcId, so r1 gives 01. rpcId
    // must therefore not be empty.
    return [=](StratumTestPool::Connection &conn, const std::string &line) {
        if (line.find("\"method\":\"login\"") != std::string::npos) {
            // Each connection gets its own job: a repeated job would fail the login.
            const std::string id = "login-" + std::to_string(conn.index());
            conn.send(StratumTestPool::loginReply(line, rpcId, StratumTestPool::job(id, "0" + rpcId.substr(rpcId.size() - 1)),
                                                  extensions));
        }
        else if (then) {
            then(conn, line);
        }
    };
}


class StratumTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears cached lookups and any lookup override left by an earlier test.
        DnsResolver::reset();
        UvDnsBackend::setLookupFunction(nullptr);
    }

    void TearDown() override
    {
        // The client is freed through deleteLater and the loop is run until every client is gone.
        // A client still registered after 2 s fails the test.
        if (client) {
            client->deleteLater();
            client = nullptr;
        }
        test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000);
        EXPECT_EQ(PoolClientRegistry::size(), 0u);
        test::runLoopFor(20);
        // Removes the failing lookup that ConnectAndDnsErrorsRetryThenFallSilent installs.
        UvDnsBackend::setLookupFunction(nullptr);
    }

    // Creates a new client with id 0 and the recorder as listener. The default 50 ms retry pause
    // keeps reconnects quick; tests that must not reconnect pass 60000.
    void start(const PoolEntry &pool, uint64_t retryPause = 50)
    {
        client = new StratumClient(0, kAgent, &rec);
        client->setPool(pool);
        client->setRetryPause(retryPause);
        client->connect();
    }

    // Runs the loop until pred holds or ms pass. On a timeout the captured log is printed, unless
    // dump is false.
    bool waitFor(const std::function<bool()> &pred, uint64_t ms = 5000, bool dump = true)
    {
        const bool ok = test::runLoopUntil(pred, ms, client);
        if (!ok && dump) {
            for (const auto &l : log.plain()) {
                printf("LOG %s\n", l.c_str());
            }
        }
        return ok;
    }

    // A login counts once the recorder has a success and at least one job.
    bool loggedIn()
    {
        return waitFor([&] { return rec.loginSuccesses > 0 && !rec.jobs.empty(); });
    }

    std::vector<std::string> logWith(const std::string &text) const
    {
        return test::linesWith(log.plain(), text);
    }

    // The hash's last eight bytes, read low byte first, hold 2^56, so the difficulty the client
    // derives is (2^64-1)/2^56 = 255, and the submit line shows the hash as 62 zeros followed by
    // 01. With signature set, the 64-byte signature holds the bytes 0 to 63.
    JobResult share(uint32_t nonce, bool signature = false) const
    {
        uint8_t hash[32] = {};
        hash[31] = 0x01;   // actual difficulty (2^64-1) / 2^56
        uint8_t sig[64];
        for (int i = 0; i < 64; ++i) {
            sig[i] = static_cast<uint8_t>(i);
        }
        return JobResult(client->job(), nonce, hash, nullptr, nullptr, signature ? sig : nullptr);
    }

    test::LogCapture log;
    test::PoolClientRecorder rec;
    StratumClient *client = nullptr;
};

} // namespace


TEST_F(StratumTest, LoginSubmitAndKeepaliveBytes)
{
    StratumTestPool pool;
    // The login reply's rpc id is rpc\"7 as JSON text, so the client keeps rpc"7 and the submit
    // and keepalive lines must carry it escaped again. The extension list mixes the number 5 in
    // among the names.
    pool.setHandler(loginThen("rpc\\\"7", "[\"algo\",5,\"keepalive\"]", [](auto &conn, const std::string &line) {
        if (line.find("\"method\":\"submit\"") != std::string::npos) {
            conn.send(StratumTestPool::result(line));
            conn.send(StratumTestPool::result(line));   // a repeated answer finds nothing
        }
        else if (line.find("keepalived") != std::string::npos) {
            conn.send(StratumTestPool::result(line, "{\"status\":\"KEEPALIVED\"}"));
        }
    }));

    // The hook adds an algo array to the login params, which shows up last in the login line.
    rec.onLoginHook = [](rapidjson::Document &doc, rapidjson::Value &params) {
        rapidjson::Value algo(rapidjson::kArrayType);
        algo.PushBack("cn/r", doc.GetAllocator());
        params.AddMember("algo", algo, doc.GetAllocator());
    };
    start(entry(poolJson(pool.port(), ",\"rig-id\":\"rig1\"")));
    ASSERT_TRUE(loggedIn());

    const auto lines = pool.lines();
    ASSERT_EQ(lines.size(), 1u);
    // rig-id from the pool entry is sent as rigid.
    EXPECT_EQ(lines[0], "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"login\",\"params\":{\"login\":\"wallet\",\"pass\":\"x\","
                        "\"agent\":\"corvex-test/1.0\",\"rigid\":\"rig1\",\"algo\":[\"cn/r\"]}}");
    EXPECT_EQ(std::string(client->rpcId().data()), "rpc\"7");
    // Only the names listed count: algo and keepalive are on, nicehash is not.
    EXPECT_TRUE(client->hasExtension(StratumClient::EXT_ALGO));
    EXPECT_TRUE(client->hasExtension(StratumClient::EXT_KEEPALIVE));
    EXPECT_FALSE(client->hasExtension(StratumClient::EXT_NICEHASH));
    EXPECT_STREQ(client->job().id().data(), "login-0");
    EXPECT_EQ(client->job().diff(), 10000u);

    // sequence() is the id the next request will carry, so submit returns it.
    const int64_t id = client->sequence();
    // Nonce 0x04030201 goes out low byte first, as 01020304.
    ASSERT_EQ(client->submit(share(0x04030201, true)), id);
    ASSERT_TRUE(waitFor([&] { return !rec.results.empty(); }));
    // The extra 50 ms gives the repeated answer time to arrive before results is counted.
    test::runLoopFor(50, client);

    uint8_t signature[64];
    for (int i = 0; i < 64; ++i) {
        signature[i] = static_cast<uint8_t>(i);
    }
    const std::string sig = test::toHex(signature, sizeof(signature));
    EXPECT_EQ(pool.lines()[1], "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":\"submit\",\"params\":"
              "{\"id\":\"rpc\\\"7\",\"job_id\":\"login-0\",\"nonce\":\"01020304\",\"result\":\"" + std::string(62, '0') +
              "01\",\"sig\":\"" + sig + "\",\"algo\":\"cn/r\"}}");
    ASSERT_EQ(rec.results.size(), 1u);
    EXPECT_TRUE(rec.results[0].accepted);
    EXPECT_EQ(rec.results[0].submission.diff, 10000u);
    // The result carries both the job's difficulty and the hash's own difficulty, 255.
    EXPECT_EQ(rec.results[0].submission.actualDiff, UINT64_MAX / (uint64_t(1) << 56));

    // The keepalive is due 60 s after the last line; the pool's login id is escaped.
    ASSERT_NE(client->keepAliveTime(), 0u);
    const int64_t kaId = client->sequence();
    // A tick one past the due time sends the keepalive as the pool's third line.
    client->tick(client->keepAliveTime() + 1);
    ASSERT_TRUE(waitFor([&] { return pool.lineCount() == 3; }));
    EXPECT_EQ(pool.lines()[2], "{\"id\":" + std::to_string(kaId) +
              ",\"jsonrpc\":\"2.0\",\"method\":\"keepalived\",\"params\":{\"id\":\"rpc\\\"7\"}}");
    test::runLoopFor(50, client);
    // The KEEPALIVED answer is not a share result and closes nothing.
    EXPECT_EQ(rec.results.size(), 1u);
    EXPECT_TRUE(rec.closes.empty());
}


TEST_F(StratumTest, NoKeepaliveWithoutSettingOrExtension)
{
    StratumTestPool pool;
    pool.setHandler(loginThen("r1"));
    start(entry(poolJson(pool.port())));
    ASSERT_TRUE(loggedIn());
    // Neither the keepalive option nor the pool's extension list asks for a keepalive, so none is
    // due.
    EXPECT_EQ(client->keepAliveTime(), 0u);
}


TEST_F(StratumTest, ShareAnswers)
{
    StratumTestPool pool;
    pool.setHandler(loginThen("r1", "", [](auto &conn, const std::string &line) {
        static const char *answers[] = { "Low difficulty share", "job id invalid", "Invalid Job Id received" };
        if (line.find("submit") != std::string::npos) {
            const std::string id = StratumTestPool::requestId(line);
            // The pool reads the first byte of the nonce as sent to pick its answer: 0 to 2 get
            // error messages, 3 gets a bare true, and anything above gets an error without a
            // message.
            const int n = std::stoi(line.substr(line.find("\"nonce\":\"") + 9, 2), nullptr, 16);
            if (n < 3) {
                conn.send(StratumTestPool::error(line, answers[n]));
            }
            else if (n == 3) {
                conn.send(StratumTestPool::result(line, "true"));   // not an object: stays pending
            }
            else {
                conn.send("{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"error\":{\"code\":-1}}");
            }
        }
    }));
    start(entry(poolJson(pool.port())));
    ASSERT_TRUE(loggedIn());

    // Submitted in nonce order: 0 low difficulty, 3 result true, 4 error without message.
    for (uint32_t n : { 0u, 3u, 4u }) {
        ASSERT_GT(client->submit(share(n)), 0);
    }
    ASSERT_TRUE(waitFor([&] { return rec.results.size() == 2; }));
    test::runLoopFor(50, client);
    ASSERT_EQ(rec.results.size(), 2u);
    EXPECT_FALSE(rec.results[0].accepted);
    EXPECT_EQ(rec.results[0].error, "Low difficulty share");
    EXPECT_FALSE(rec.results[1].accepted);
    // An error with no message is reported as unknown error.
    EXPECT_EQ(rec.results[1].error, "unknown error");
    // The bare true matched its request but was not taken as a result, so one share stays pending.
    EXPECT_EQ(client->pendingResults(), 1u);
    // Rejected shares go to the listener without a log line of their own.
    EXPECT_TRUE(logWith("error: ").empty());
    EXPECT_TRUE(rec.closes.empty());

    // "job id invalid" keeps the connection; "Invalid Job Id received" closes it.
    ASSERT_GT(client->submit(share(1)), 0);
    ASSERT_TRUE(waitFor([&] { return rec.results.size() == 3; }));
    test::runLoopFor(50, client);
    EXPECT_TRUE(rec.closes.empty());
    ASSERT_GT(client->submit(share(2)), 0);
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    // This answer closes the connection and is still passed on as the last result.
    EXPECT_EQ(rec.results.back().error, "Invalid Job Id received");
}


// Every request is answered within 20 s: the oldest one unanswered holds the
// deadline, whatever the client sends after it and whatever else the pool
// sends. A pool that reads shares and never answers is left 20 s after the
// first of them, however many follow.
TEST_F(StratumTest, TheOldestUnansweredRequestHoldsTheDeadline)
{
    StratumTestPool pool;
    pool.setHandler(loginThen("r1"));   // reads the shares, answers none
    start(entry(poolJson(pool.port())));
    ASSERT_TRUE(loggedIn());
    EXPECT_EQ(client->expire(), 0u);   // the login was answered

    const uint64_t before = nowMs();
    ASSERT_GT(client->submit(share(1)), 0);
    const uint64_t deadline = client->expire();
    // The deadline lies between the send time and now, each plus kResponseTimeout.
    EXPECT_GE(deadline, before + StratumClient::kResponseTimeout);
    EXPECT_LE(deadline, nowMs() + StratumClient::kResponseTimeout);

    test::runLoopFor(30);
    // A second share 30 ms later leaves the deadline where the first share put it.
    ASSERT_GT(client->submit(share(2)), 0);
    EXPECT_EQ(client->expire(), deadline);

    pool.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + StratumTestPool::job("pushed", "05") + "}");
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 2; }));
    // A pushed job is no answer to a share, so the deadline stands.
    EXPECT_EQ(client->expire(), deadline);

    // The answer to the first share hands the deadline to the second.
    std::vector<std::string> submits;
    ASSERT_TRUE(waitFor([&] {
        submits = test::linesWith(pool.lines(), "\"method\":\"submit\"");
        return submits.size() == 2;
    }));
    // Answering the first share moves the deadline to the second share's send time plus the
    // timeout, at least 30 ms later than before.
    pool.broadcast(StratumTestPool::result(submits[0]));
    ASSERT_TRUE(waitFor([&] { return rec.results.size() == 1; }));
    const uint64_t next = client->expire();
    EXPECT_GE(next, deadline + 30);
    EXPECT_LE(next, nowMs() + StratumClient::kResponseTimeout);

    // A tick at the deadline itself does not close; one millisecond past it does.
    client->tick(next);
    test::runLoopFor(20);
    EXPECT_TRUE(rec.closes.empty());
    client->tick(next + 1);
    ASSERT_TRUE(test::runLoopUntil([&] { return !rec.closes.empty(); }, 2000));
    EXPECT_EQ(logWith("read error: \"no answer from the pool in 20 seconds\"").size(), 1u);
}


// Some pools write the id of an answer as a text: "5" answers request 5, the
// login's "1" included, and meets the deadline. A text that is not exactly
// the number of a request the client waits for answers nothing, as before.
TEST_F(StratumTest, AnAnswerWhoseIdIsTheRequestNumberAsATextAnswersIt)
{
    // The answer with its id written as the given text.
    const auto withId = [](std::string answer, const std::string &id) {
        // The answer begins with the six characters {"id": and its id runs to the first comma, so
        // that span is replaced: {"id":5,... becomes {"id":"5",....
        const size_t end = answer.find(',');
        return answer.replace(6, end - 6, id);
    };

    StratumTestPool pool;
    pool.setHandler([&](StratumTestPool::Connection &conn, const std::string &line) {
        const std::string id = StratumTestPool::requestId(line);
        if (line.find("\"method\":\"login\"") != std::string::npos) {
            // The login's own answer has its id quoted as well.
            conn.send(withId(StratumTestPool::loginReply(line, "r1", StratumTestPool::job("t1", "01")), "\"" + id + "\""));
        }
        else if (line.find("\"nonce\":\"01") != std::string::npos) {
            conn.send(withId(StratumTestPool::result(line), "\"" + id + "\""));
        }
        else if (line.find("\"nonce\":\"02") != std::string::npos) {
            // Near misses of the id: a leading zero, a trailing space, a plus sign, a decimal, a
            // minus sign, and a different number. None of them may answer the request.
            const std::string other = std::to_string(std::stoll(id) + 1000);
            for (const std::string &text : { "0" + id, id + " ", "+" + id, id + ".0", "-" + id, other }) {
                conn.send(withId(StratumTestPool::result(line), "\"" + text + "\""));
            }
            // A job after them shows they were read.
            conn.send("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + StratumTestPool::job("t2", "02") + "}");
        }
    });
    start(entry(poolJson(pool.port())));
    ASSERT_TRUE(loggedIn());
    // The login, answered with a quoted id, left no deadline.
    EXPECT_EQ(client->expire(), 0u);

    const uint64_t sent = nowMs();
    ASSERT_GT(client->submit(share(1)), 0);
    ASSERT_TRUE(waitFor([&] { return rec.results.size() == 1; }));
    EXPECT_TRUE(rec.results[0].accepted);
    // The quoted exact id answered the share and cleared the deadline, so a tick 21 s later closes
    // nothing.
    EXPECT_EQ(client->expire(), 0u);
    client->tick(sent + 21000);
    test::runLoopFor(20, client);
    EXPECT_TRUE(rec.closes.empty());

    const uint64_t second = nowMs();
    ASSERT_GT(client->submit(share(2)), 0);
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 2; }));
    EXPECT_EQ(rec.results.size(), 1u);
    // None of the six near misses answered the second share. It stays pending, and its deadline
    // closes the connection.
    EXPECT_EQ(client->pendingResults(), 1u);
    client->tick(second + 21000);
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    EXPECT_EQ(logWith("read error: \"no answer from the pool in 20 seconds\"").size(), 1u);
}


// A keepalive asks for a sign of life, not for its own answer: a pool that
// ignores keepalived but sends jobs keeps the connection; one that sends
// nothing at all after a keepalive is left 20 s later.
TEST_F(StratumTest, AnyLineAnswersAKeepalive)
{
    StratumTestPool pool;
    pool.setHandler(loginThen("r1"));   // ignores keepalived
    start(entry(poolJson(pool.port(), ",\"keepalive\":true")));
    ASSERT_TRUE(loggedIn());

    const uint64_t due = client->keepAliveTime();
    ASSERT_NE(due, 0u);
    client->tick(due + 1);
    ASSERT_TRUE(waitFor([&] { return test::linesWith(pool.lines(), "keepalived").size() == 1; }));
    // The keepalive's deadline counts from the tick that sent it.
    EXPECT_EQ(client->expire(), due + 1 + StratumClient::kResponseTimeout);

    pool.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + StratumTestPool::job("pushed", "05") + "}");
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 2; }));
    // The job is a sign of life and clears the deadline, although keepalived got no answer.
    EXPECT_EQ(client->expire(), 0u);

    // Past the first keepalive's 20 s; the next one is due and goes out.
    const uint64_t later = due + 1 + 21000;
    // Past the first keepalive's window the connection still stands, since the job cleared that
    // deadline.
    client->tick(later);
    ASSERT_TRUE(waitFor([&] { return test::linesWith(pool.lines(), "keepalived").size() == 2; }));
    EXPECT_TRUE(rec.closes.empty());

    // The second keepalive, sent at later, gets its own 20 s: a tick at 19 s keeps the connection
    // and one at 21 s closes it.
    client->tick(later + 19000);
    test::runLoopFor(20, client);
    EXPECT_TRUE(rec.closes.empty());
    client->tick(later + 21000);
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    EXPECT_EQ(logWith("read error: \"no answer from the pool in 20 seconds\"").size(), 1u);
}


TEST_F(StratumTest, SubmitGuards)
{
    StratumTestPool pool;
    pool.setHandler(loginThen("r1"));
    start(entry(poolJson(pool.port())));
    ASSERT_TRUE(loggedIn());

    JobResult stale = share(1);
    // A result made under another login's client id is refused with -1 and is not sent.
    stale.clientId = "earlier-login";
    EXPECT_EQ(client->submit(stale), -1);

    JobResult exhausted(client->job());   // difficulty 0: nonce space used up
    // The exhausted result is refused as well, and the connection is closed with failure count 1.
    // The pool saw only the login.
    EXPECT_EQ(client->submit(exhausted), -1);
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    EXPECT_EQ(rec.closes[0], 1);
    EXPECT_EQ(pool.lineCount(), 1u);
}


TEST_F(StratumTest, ErrorPathsPrintTheirLines)
{
    // Each case answers the login with one raw line, or closes instead, and names a text the plain
    // log must then hold. poolExtra defaults to algo cn/r and is emptied for the case with no
    // algorithm.
    struct Case
    {
        const char *name;
        std::string answer;     // sent in reply to the login; "CLOSE" closes instead
        std::string line;       // expected in the plain log
        std::string poolExtra = ",\"algo\":\"cn/r\"";
    };

    const std::string okJob = StratumTestPool::job("j1");
    // The login error codes are checked only as they are printed. In the line-feed case the
    // expected text shows each CR and LF as a space and the escape sequence removed.
    const Case cases[] = {
        { "login refused", "{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":{\"code\":-1,\"message\":\"Invalid payment address\"}}",
          "error: \"Invalid payment address\", code: -1" },
        { "no login id", "{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":null,\"result\":{\"job\":" + okJob + "}}",
          "login error code: 1" },
        { "job not an object", "{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":null,\"result\":{\"id\":\"a\",\"job\":5}}",
          "login error code: 2" },
        { "short target", "{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":null,\"result\":{\"id\":\"a\",\"job\":" +
          StratumTestPool::job("j1", "00", "b88d06") + "}}", "login error code: 5" },
        { "unsupported algorithm", "{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":null,\"result\":{\"id\":\"a\",\"job\":" +
          StratumTestPool::job("j1", "00", "b88d0600", "cn/zzz") + "}}",
          "unsupported algorithm \"cn/zzz\" detected, reconnect" },
        { "random x without seed", "{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":null,\"result\":{\"id\":\"a\",\"job\":" +
          StratumTestPool::job("j1", "00", "b88d0600", "rx/0") + "}}", "login error code: 7" },
        { "short line", "{\"id\":1,\"result\":5}", "JSON decode failed" },
        { "bad json", "{\"id\":1,\"result\":[1,2,}      ", "JSON decode failed: \"Invalid value.\"" },
        { "pool closes", "CLOSE", "read error: \"end of file\"" },
        // Hostile answers: no hash is below a zero target; deep nesting is refused
        // before it is parsed; line feeds of a pool message stay in its one line.
        { "zero target", "{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":null,\"result\":{\"id\":\"a\",\"job\":" +
          StratumTestPool::job("j1", "00", "0000000000000000") + "}}", "job with a zero target refused" },
        { "deep nesting", "{\"id\":1,\"result\":" + std::string(300, '[') + std::string(300, ']') + "}",
          "JSON decode failed: \"Nesting deeper than 256 levels.\"" },
        { "message with line feeds", "{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":{\"code\":-1,\"message\":"
          "\"bad\\naccepted (99/0) diff 1 (1 ms)\\r\\n\\u001b[1mREADY threads 8/8\"}}",
          "error: \"bad accepted (99/0) diff 1 (1 ms)  READY threads 8/8\", code: -1" },
        { "no algorithm anywhere", "{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":null,\"result\":{\"id\":\"a\",\"job\":{\"blob\":\"" +
          std::string(152, '0') + "\",\"job_id\":\"q\",\"target\":\"b88d0600\"}}}",
          "unknown algorithm, make sure you set \"algo\" or \"coin\" option", "" },
    };

    for (const auto &c : cases) {
        // Each case gets its own log capture, recorder and pool, so one case's lines cannot
        // satisfy the next.
        SCOPED_TRACE(c.name);
        test::LogCapture caseLog;
        test::PoolClientRecorder caseRec;
        StratumTestPool pool;
        const std::string answer = c.answer;
        // The answer is captured by value for the pool's handler, which replies to whatever line
        // arrives.
        pool.setHandler([answer](auto &conn, const std::string &) {
            if (answer == "CLOSE") {
                conn.close();
            }
            else {
                conn.send(answer);
            }
        });

        auto *cl = new StratumClient(0, kAgent, &caseRec);
        cl->setPool(entry("{\"url\":\"127.0.0.1:" + std::to_string(pool.port()) + "\",\"user\":\"w\"" + c.poolExtra + "}"));
        // A 60 s retry pause keeps the client from reconnecting during the case.
        cl->setRetryPause(60000);
        cl->connect();
        const std::string expected = c.line;
        EXPECT_TRUE(test::runLoopUntil([&] {
            return !test::linesWith(caseLog.plain(), expected).empty();
        }, 5000, cl)) << expected;

        const auto lines = test::linesWith(caseLog.plain(), expected);
        if (!lines.empty()) {
            // Plain form: the tag, the pool address, then the words.
            EXPECT_NE(lines[0].find(" net      127.0.0.1:" + std::to_string(pool.port()) + " "), std::string::npos)
                << lines[0];
        }
        // The client is released and the loop is run until it is gone before the next case starts.
        cl->deleteLater();
        test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000);
    }
}


TEST_F(StratumTest, ConnectAndDnsErrorsRetryThenFallSilent)
{
    // A port nobody listens on.
    uint16_t deadPort;
    {
        // The probe pool is destroyed at the end of this block, leaving its port with no listener.
        StratumTestPool probe;
        deadPort = probe.port();
    }

    start(entry(poolJson(deadPort)), 30);
    // With 2 retries and a 30 ms pause the client keeps failing. The closes count 1, 2, 3, 4, but
    // only the first two failures are logged.
    client->setRetries(2);
    ASSERT_TRUE(waitFor([&] { return rec.closes.size() >= 4; }));
    EXPECT_EQ(rec.closes[0], 1);
    EXPECT_EQ(rec.closes[3], 4);
    const auto errors = logWith("127.0.0.1 connect error: \"connection refused\"");
    EXPECT_EQ(errors.size(), 2u);
    client->deleteLater();
    client = nullptr;
    test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000);

    // The replacement lookup resolves no-such-host with AI_NUMERICHOST, so it fails without asking
    // any DNS server.
    UvDnsBackend::setLookupFunction([](uv_loop_t *loop, uv_getaddrinfo_t *req, uv_getaddrinfo_cb cb, const char *,
                                       const char *service, const addrinfo *hints) {
        addrinfo numeric = *hints;
        numeric.ai_flags |= AI_NUMERICHOST;
        return uv_getaddrinfo(loop, req, cb, "no-such-host", service, &numeric);
    });
    // Drops anything the resolver held from before the override.
    DnsResolver::reset();

    test::PoolClientRecorder dnsRec;
    // Starts the DNS part from an empty recorder.
    rec = dnsRec;
    start(entry("{\"url\":\"pool.invalid:3333\",\"algo\":\"cn/r\"}"), 30);
    // With 3 retries, the fifth close counts 5 and only three DNS errors are logged.
    client->setRetries(3);
    ASSERT_TRUE(waitFor([&] { return rec.closes.size() >= 5; }));
    EXPECT_EQ(rec.closes[4], 5);
    EXPECT_EQ(logWith("DNS error: \"").size(), 3u);
}


TEST_F(StratumTest, SilentPoolIsClosedAfterTwentySeconds)
{
    StratumTestPool pool;   // never answers
    start(entry(poolJson(pool.port())));
    // The pool takes the login and never answers it.
    ASSERT_TRUE(waitFor([&] { return pool.lineCount() == 1; }));
    test::runLoopFor(20);

    const uint64_t expire = client->expire();
    // The login's deadline is about 20 s out. A tick at the deadline keeps the connection; one
    // past it closes the connection and the client goes to reconnecting.
    EXPECT_GE(expire, nowMs() + 19000);
    client->tick(expire);            // not yet
    test::runLoopFor(20);
    EXPECT_TRUE(rec.closes.empty());
    EXPECT_TRUE(logWith("read error").empty());
    client->tick(expire + 1);
    ASSERT_TRUE(test::runLoopUntil([&] { return !rec.closes.empty(); }, 2000));
    EXPECT_EQ(rec.closes[0], 1);
    EXPECT_EQ(client->state(), BasePoolClient::ReconnectingState);
    // The reconnect says why.
    EXPECT_EQ(logWith("read error: \"no answer from the pool in 20 seconds\"").size(), 1u);
}


// A share's answer over the 65536-byte line bound: named when it is dropped,
// and the connection starts again at once, not 20 s later for want of an
// answer.
TEST_F(StratumTest, OverLongLineIsNamedWhenDroppedAndClosesAtOnce)
{
    StratumTestPool pool;
    pool.setHandler(loginThen("r1", "", [](auto &conn, const std::string &line) {
        if (line.find("\"method\":\"submit\"") != std::string::npos) {
            // A 150000-byte message puts the answer over the 65536-byte line bound.
            conn.send(StratumTestPool::error(line, std::string(150000, 'r')));
        }
    }));
    // A 60 s retry pause keeps the count of closes at one while the test looks.
    start(entry(poolJson(pool.port())), 60000);
    ASSERT_TRUE(loggedIn());

    ASSERT_GT(client->submit(share(1)), 0);
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    EXPECT_EQ(logWith("read error"), std::vector<std::string>{
        " net      127.0.0.1:" + std::to_string(pool.port()) + " read error: \"a line from the pool is over the "
        "65536-byte bound; dropped\"" });
    EXPECT_EQ(rec.closes, std::vector<int>{ 1 });
    // The dropped line is not passed on as a share answer.
    EXPECT_TRUE(rec.results.empty());
}


// The bound counts the line feed: a share's answer with its line feed at
// 65536 bytes is read; at 65537 it is dropped, in the same words whether it
// came in one write or in two apart (the client then reads the line feed in
// a read of its own and could tell the size).
TEST_F(StratumTest, LineBoundCountsTheLineFeed)
{
    StratumTestPool pool;
    // The handler writes these while the test reads them, so both are atomic.
    std::atomic<size_t> submits{ 0 };
    std::atomic<size_t> reasonSize{ 0 };
    pool.setHandler(loginThen("r1", "", [&](auto &conn, const std::string &line) {
        if (line.find("\"method\":\"submit\"") != std::string::npos) {
            const size_t n     = ++submits;
            // The first answer is 65536 bytes including its line feed; the later ones are 65537.
            const size_t size  = n == 1 ? 65536 : 65537;   // with the line feed
            // frame is the answer with an empty message plus its line feed, so a message of size -
            // frame characters makes the whole write exactly size bytes. With a frame of F bytes,
            // the first message is 65536 - F r's.
            const size_t frame = StratumTestPool::error(line, "").size() + 1;
            reasonSize = size - frame;
            const std::string answer = StratumTestPool::error(line, std::string(size - frame, 'r')) + "\n";
            if (n < 3) {
                conn.sendRaw(answer);
                return;
            }
            // The third answer goes out in two writes 200 ms apart: the first 32768 bytes, then
            // the rest.
            conn.sendRaw(answer.substr(0, 32768));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            conn.sendRaw(answer.substr(32768));
        }
    }));
    start(entry(poolJson(pool.port())));
    ASSERT_TRUE(loggedIn());

    ASSERT_GT(client->submit(share(1)), 0);
    ASSERT_TRUE(waitFor([&] { return rec.results.size() == 1; }));
    EXPECT_FALSE(rec.results[0].accepted);
    // At 65536 bytes the line is read whole and its message is passed on.
    EXPECT_EQ(rec.results[0].error, std::string(reasonSize, 'r'));
    EXPECT_TRUE(rec.closes.empty());

    ASSERT_GT(client->submit(share(2)), 0);
    ASSERT_TRUE(waitFor([&] { return rec.closes.size() == 1; }));
    // The second answer closed the connection, and the client logs in again before the third
    // share.
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 2; }));
    ASSERT_GT(client->submit(share(3)), 0);
    ASSERT_TRUE(waitFor([&] { return rec.closes.size() == 2; }));
    const std::string dropped = " net      127.0.0.1:" + std::to_string(pool.port()) +
                                " read error: \"a line from the pool is over the 65536-byte bound; dropped\"";
    EXPECT_EQ(logWith("read error"), (std::vector<std::string>{ dropped, dropped }));
    EXPECT_EQ(rec.results.size(), 1u);
}


TEST_F(StratumTest, RequestSizeLimit)
{
    StratumTestPool pool;
    size_t pad = 0;
    // The hook captures pad by reference, so each login adds whatever pad size is current at that
    // moment.
    rec.onLoginHook = [&pad](rapidjson::Document &doc, rapidjson::Value &params) {
        params.AddMember("pad", rapidjson::Value(std::string(pad, 'p').c_str(), doc.GetAllocator()), doc.GetAllocator());
    };

    // Without padding the login is this long; pad it to exactly 16384 bytes.
    const size_t base = std::string("{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"login\",\"params\":{\"login\":\"wallet\","
                                    "\"pass\":\"x\",\"agent\":\"corvex-test/1.0\",\"pad\":\"\"}}").size();
    // With base bytes of login and an empty pad, 16384 - base characters of padding make the login
    // line exactly 16384 bytes.
    pad = 16384 - base;
    start(entry(poolJson(pool.port())));
    ASSERT_TRUE(waitFor([&] { return pool.lineCount() == 1; }));
    EXPECT_EQ(pool.lines()[0].size(), 16384u);
    EXPECT_EQ(client->sendBufferSize(), 17408u);
    client->deleteLater();
    client = nullptr;
    test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000);

    // One byte more: the client refuses to send a 16385-byte request and closes, and the pool gets
    // no second line.
    pad = 16384 - base + 1;
    test::PoolClientRecorder fresh;
    // The fresh recorder keeps the padding hook.
    fresh.onLoginHook = rec.onLoginHook;
    rec = fresh;
    start(entry(poolJson(pool.port())));
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    EXPECT_EQ(logWith("send failed: \"max send buffer size exceeded: 16385\"").size(), 1u);
    EXPECT_EQ(pool.lineCount(), 1u);
}


TEST_F(StratumTest, JobsDuplicatesAndAlgorithms)
{
    StratumTestPool pool;
    pool.setHandler(loginThen("r1"));
    start(entry(poolJson(pool.port())));
    ASSERT_TRUE(loggedIn());

    // The login's job again while no job came since: closed without a warning.
    pool.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + StratumTestPool::job("login-0", "01") + "}");
    ASSERT_TRUE(waitFor([&] { return rec.closes.size() == 1; }));
    EXPECT_TRUE(logWith("duplicate job").empty());
    // The client reconnects and logs in again, which is its second login.
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 2; }));

    // A new job, then the same one again: warning and close.
    pool.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + StratumTestPool::job("j2", "01") + "}");
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 3; }));
    EXPECT_STREQ(rec.jobs.back().id().data(), "j2");
    // The same job id again after a newer one is a duplicate: a warning, a close, and a third
    // login.
    pool.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + StratumTestPool::job("j2", "01") + "}");
    ASSERT_TRUE(waitFor([&] { return rec.closes.size() == 2; }));
    EXPECT_EQ(logWith("duplicate job received, reconnect").size(), 1u);
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 3; }));

    // An algorithm the listener refuses closes the connection.
    rec.refuseAlgorithms = true;
    // With the recorder refusing algorithms, the next job closes the connection. The flag is
    // cleared before the fourth login.
    pool.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + StratumTestPool::job("j3", "02") + "}");
    ASSERT_TRUE(waitFor([&] { return rec.closes.size() == 3; }));
    rec.refuseAlgorithms = false;
    EXPECT_EQ(logWith("incompatible/disabled algorithm \"cn/r\" detected, reconnect").size(), 1u);

    // An error notification is only logged.
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 4; }));
    // A job notification carrying an error and no params is logged and closes nothing.
    pool.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"error\":{\"code\":7,\"message\":\"stop\"}}");
    ASSERT_TRUE(waitFor([&] { return !logWith("error: \"stop\", code: 7").empty(); }));
    EXPECT_EQ(rec.closes.size(), 3u);
}


// A pool that hands the same job to every login of a client: the job it had
// on the connection before is no duplicate on the next one, whether or not a
// job came by notification before the close.
TEST_F(StratumTest, SameJobAtLoginAfterAReconnectIsTaken)
{
    // The handler reads current on the pool's side while the test changes it, so both sides hold
    // the mutex.
    std::mutex mutex;
    std::string current = "a";
    StratumTestPool pool;
    pool.setHandler([&](StratumTestPool::Connection &conn, const std::string &line) {
        if (line.find("\"method\":\"login\"") != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex);
            conn.send(StratumTestPool::loginReply(line, "r1", StratumTestPool::job(current, "01")));
        }
    });
    start(entry(poolJson(pool.port())));
    ASSERT_TRUE(loggedIn());

    // The login's job again on the next connection.
    pool.closeAll();
    // After the pool drops the connection, the same job a comes with the second login and is
    // taken.
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 2; }));

    // A job by notification, then the same job at the next login.
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = "b";
    }
    pool.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + StratumTestPool::job("b", "01") + "}");
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 3; }));
    pool.closeAll();
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 3; }));

    test::runLoopFor(200);
    // Each close from the pool's side counts failure 1, since the count starts over after each
    // login. There are three connections, and the jobs are a, a, b, b.
    EXPECT_EQ(rec.closes, (std::vector<int>{ 1, 1 }));
    EXPECT_EQ(pool.connections(), 3);
    EXPECT_TRUE(logWith("duplicate job").empty());
    EXPECT_TRUE(logWith("login error code").empty());
    ASSERT_EQ(rec.jobs.size(), 4u);
    EXPECT_STREQ(rec.jobs.back().id().data(), "b");
}


// Jobs count only after the login reply of the connection was understood, and
// the lines that follow a close in the same read are not read.
TEST_F(StratumTest, JobsOnlyAfterLoginAndNothingAfterClose)
{
    StratumTestPool pool;
    pool.setHandler([](StratumTestPool::Connection &conn, const std::string &line) {
        if (line.find("\"method\":\"login\"") != std::string::npos) {
            const std::string early = "{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" +
                                      StratumTestPool::job("early", "05") + "}";
            // The early job line is sent ahead of the login reply in one write, so the client
            // reads it before any login has been understood.
            conn.send(early + "\n" + StratumTestPool::loginReply(line, "r1", StratumTestPool::job(
                                          "login-" + std::to_string(conn.index()), "0" + std::to_string(conn.index()))));
        }
    });
    // A 60 s retry pause keeps a new login from adding jobs after the close.
    start(entry(poolJson(pool.port())), 60000);
    ASSERT_TRUE(loggedIn());
    EXPECT_EQ(logWith("job received before login, ignored").size(), 1u);
    ASSERT_EQ(rec.jobs.size(), 1u);
    EXPECT_STREQ(rec.jobs[0].id().data(), "login-0");

    // A refused job closes; the good job after it in the same write is not taken.
    pool.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" +
                   StratumTestPool::job("zero", "02", "00000000") + "}\n" +
                   "{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + StratumTestPool::job("after", "03") + "}");
    ASSERT_TRUE(waitFor([&] { return rec.closes.size() == 1; }));
    EXPECT_EQ(logWith("job with a zero target refused").size(), 1u);
    // After 100 ms the job that followed the refused one has still not been taken.
    test::runLoopFor(100);
    ASSERT_EQ(rec.jobs.size(), 1u);
}

TEST_F(StratumTest, ClientReconnectMovesToTheNewAddress)
{
    // The second pool is the target of client.reconnect.
    StratumTestPool second;
    second.setHandler(loginThen("r2"));
    StratumTestPool first;
    first.setHandler(loginThen("r1"));
    start(entry(poolJson(first.port())));
    ASSERT_TRUE(loggedIn());

    // Refused forms keep the connection.
    first.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"client.reconnect\",\"params\":[\"127.0.0.1\"," +
                    std::to_string(second.port()) + "]}");
    // A port given as a number and params given as an object are both refused and logged.
    first.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"client.reconnect\",\"params\":{}}");
    ASSERT_TRUE(waitFor([&] { return logWith("invalid client.reconnect").size() == 2; }));
    EXPECT_EQ(logWith("invalid client.reconnect notification: port is not a string").size(), 1u);
    EXPECT_EQ(logWith("invalid client.reconnect notification: params is not an array").size(), 1u);
    EXPECT_TRUE(rec.closes.empty());

    const std::string target = "127.0.0.1:" + std::to_string(second.port());
    // With the port as a string, the client closes, connects to the second pool and logs in there.
    first.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"client.reconnect\",\"params\":[\"127.0.0.1\",\"" +
                    std::to_string(second.port()) + "\"]}");
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 2; }));
    EXPECT_EQ(logWith("client.reconnect to " + target).size(), 1u);
    EXPECT_EQ(rec.closes, std::vector<int>{ 1 });
    // The second pool saw only the new login, and the client's pool URL is now the target.
    EXPECT_EQ(second.lineCount(), 1u);
    EXPECT_STREQ(client->pool().url().url().data(), target.c_str());
    EXPECT_STREQ(client->rpcId().data(), "r2");
}


TEST_F(StratumTest, DisconnectAndDeleteLater)
{
    StratumTestPool pool;
    pool.setHandler(loginThen("r1"));
    start(entry(poolJson(pool.port())));
    ASSERT_TRUE(loggedIn());

    // A requested disconnect is reported with count -1 and leaves the client unconnected.
    EXPECT_TRUE(client->disconnect());
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    test::runLoopFor(150, client);
    EXPECT_EQ(rec.closes, std::vector<int>{ -1 });
    EXPECT_EQ(client->state(), BasePoolClient::UnconnectedState);

    // Calling connect() again logs in, and the failure count reads 0.
    client->connect();
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 2; }));
    EXPECT_EQ(client->failures(), 0);

    // Connected: destroyed in the close callback, the listener hears nothing.
    client->deleteLater();
    client = nullptr;
    ASSERT_TRUE(test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000));
    // The one close counted is the earlier disconnect.
    EXPECT_EQ(rec.closes.size(), 1u);

    // Unconnected: destroyed at once.
    start(entry(poolJson(pool.port())));
    // After disconnect the client is unconnected, so deleteLater removes it from the registry at
    // once.
    client->disconnect();
    test::runLoopFor(50);
    client->deleteLater();
    client = nullptr;
    EXPECT_EQ(PoolClientRegistry::size(), 0u);
}


TEST_F(StratumTest, LateAnswerFromAnEarlierConnectionIsDropped)
{
    StratumTestPool pool;
    pool.setHandler(loginThen("r1", "", [](auto &conn, const std::string &line) {
        if (line.find("submit") != std::string::npos) {
            conn.close();   // no answer on this connection
        }
    }));
    start(entry(poolJson(pool.port())));
    ASSERT_TRUE(loggedIn());

    ASSERT_GT(client->submit(share(1)), 0);
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 2; }));
    EXPECT_EQ(client->pendingResults(), 0u);   // dropped at the new login

    // The old request's verdict arrives on the new connection: nobody hears it.
    const auto submits = test::linesWith(pool.lines(), "\"method\":\"submit\"");
    ASSERT_EQ(submits.size(), 1u);
    // The answer to the first connection's submit arrives on the new connection. Its request was
    // dropped, so it yields no result.
    pool.broadcast(StratumTestPool::result(submits[0]));
    test::runLoopFor(100, client);
    EXPECT_TRUE(rec.results.empty());
    EXPECT_EQ(rec.closes, std::vector<int>{ 1 });
}


TEST_F(StratumTest, PoolEntriesMakeStratumClients)
{
    // Puts the Stratum factory back, so createClient builds a StratumClient with the given id.
    StratumClient::registerFactory();
    StratumTestPool pool;
    pool.setHandler(loginThen("r1"));

    IPoolClient *made = entry(poolJson(pool.port())).createClient(3, &rec);
    // Kept in client so that TearDown releases it.
    client = dynamic_cast<StratumClient *>(made);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->id(), 3);
    EXPECT_STREQ(client->mode(), "pool");
    client->connect();
    ASSERT_TRUE(loggedIn());
}


TEST_F(StratumTest, ConnectThatNeverCompletesIsClosedAfterTwentySeconds)
{
    // A listener that never accepts, its queue already full: further SYNs go unanswered.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family      = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof(addr);
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);

    std::vector<int> fillers;
    // Four nonblocking connects that are never accepted fill the listen queue.
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        fillers.push_back(fd);
    }
    test::runLoopFor(50);

    start(entry(poolJson(ntohs(addr.sin_port))));
    ASSERT_TRUE(test::runLoopUntil([&] { return client->state() == BasePoolClient::ConnectingState; }, 2000));
    test::runLoopFor(200);
    // If the kernel completed the connect within 200 ms anyway, the test cannot run, so it closes
    // its sockets before skipping.
    if (client->state() != BasePoolClient::ConnectingState) {
        for (int fd : fillers) {
            close(fd);
        }
        close(listener);
        GTEST_SKIP() << "this kernel answered the connect";
    }

    const uint64_t expire = client->expire();
    // The connect's deadline is about 20 s out. One past it, the connect is cancelled and the
    // client closes with failure count 1.
    EXPECT_GE(expire, nowMs() + 19000);
    client->tick(expire + 1);
    ASSERT_TRUE(test::runLoopUntil([&] { return !rec.closes.empty(); }, 2000));
    EXPECT_EQ(rec.closes[0], 1);
    EXPECT_EQ(logWith("127.0.0.1 connect error: \"operation canceled\"").size(), 1u);

    client->deleteLater();
    client = nullptr;
    for (int fd : fillers) {
        close(fd);
    }
    close(listener);
}
