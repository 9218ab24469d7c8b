/*
 * Runs a SelfSelectPoolClient against a local Stratum test pool and a local node test server, both
 * serviced by the test's event loop. The fixture's handler answers a login with a self-select job,
 * a block_template announcement with a result or with an error depending on refuseTemplates, and a
 * submit with a result. Each test calls start() to build the pool entry from JSON and connect,
 * then pumps the loop with waitFor until the recorder, the node or the log shows the expected
 * effect. TearDown waits until the registry and the HTTP connections are empty, so no client
 * outlives its test.
 */
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "NodeTestServer.h"
#include "corvex/chain/CryptoNoteFixtures.h"
#include "corvex/network/LogCapture.h"
#include "corvex/network/PoolClientRecorder.h"
#include "corvex/network/StratumTestPool.h"
#include "corvex/http/HttpConnection.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/PoolClientRegistry.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/UvDnsBackend.h"
#include "corvex/node/SelfSelectPoolClient.h"

using namespace corvex;
using test::NodeTestServer;
using test::StratumTestPool;
using test::TemplateBuilder;

namespace {

const char *const kWallet =
    "44AFFq5kSiGBoZ4NMDwYtN18obc8AemS33DBLWs3H7otXft3XjrpDtQGv7SqSsaBYBb98uNbr2VBBEt7f2wfn3RVGQBEP3A";


// Plain substring search, used both to route pool requests by their method and to match captured
// log lines.
bool has(const std::string &line, const std::string &text)
{
    return line.find(text) != std::string::npos;
}


// The pool's self-select job: its wallet and an extra nonce instead of a blob.
std::string selfSelectJob(const std::string &id)
{
    // The job has no blob, so the client must build its own work from a node template; the first
    // test checks that the wallet and extra_nonce given here reappear in the node request.
    return "{\"job_id\":\"" + id + "\",\"extra_nonce\":\"0011223344556677\",\"pool_wallet\":\"" + kWallet +
           "\",\"target\":\"b88d0600\",\"algo\":\"rx/0\",\"height\":3000000}";
}


class SelfSelectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears resolver state and any lookup override left by an earlier test before a client is
        // created.
        DnsResolver::reset();
        UvDnsBackend::setLookupFunction(nullptr);
        // The node template's difficulty is 1000; the share test compares its shares against this
        // value.
        node.setTemplate(TemplateBuilder().build(), 1000);

        // Requests are routed by method name; a line that matches none of the three methods gets
        // no reply.
        pool.setHandler([this](StratumTestPool::Connection &conn, const std::string &line) {
            if (has(line, "\"method\":\"login\"")) {
                conn.send(StratumTestPool::loginReply(line, "rpc1", selfSelectJob("s1")));
            }
            else if (has(line, "\"method\":\"block_template\"")) {
                // refuseTemplates is read on each announcement, so a test can change it midway and
                // only later announcements are refused.
                conn.send(refuseTemplates ? StratumTestPool::error(line, "Invalid block template", -1)
                                          : StratumTestPool::result(line));
            }
            else if (has(line, "\"method\":\"submit\"")) {
                conn.send(StratumTestPool::result(line));
            }
        });
    }

    void TearDown() override
    {
        if (client) {
            // The client is only scheduled for deletion here, so the loop below has to run before
            // the registry count can drop to zero.
            client->deleteLater();
            client = nullptr;
        }
        // Waits up to 3000 ms for every pool client and HTTP connection to go away, then runs 20
        // ms more so the pending callbacks finish.
        test::runLoopUntil([] { return PoolClientRegistry::size() == 0 && HttpConnection::count() == 0; }, 3000);
        test::runLoopFor(20);
    }

    void start(bool submitToOrigin)
    {
        rapidjson::Document doc;
        // "url" points at the test pool and "self-select" at the node server; both ports are known
        // only at run time.
        doc.Parse(("{\"url\":\"127.0.0.1:" + std::to_string(pool.port()) + "\",\"user\":\"" + kWallet +
                   "\",\"algo\":\"rx/0\",\"self-select\":\"127.0.0.1:" + std::to_string(node.port()) + "\"}").c_str());
        // submitToOrigin chooses whether shares that meet the block difficulty are also sent to
        // the node.
        client = new SelfSelectPoolClient(0, "corvex-test/1.0", &rec, submitToOrigin);
        client->setPool(PoolEntry(doc));
        // A 100 ms retry pause keeps the template-failure test short.
        client->setRetryPause(100);
        client->connect();
    }

    bool waitFor(const std::function<bool()> &pred, uint64_t ms = 5000)
    {
        // Runs the loop until pred holds or ms passes; the default is 5000 ms.
        return test::runLoopUntil(pred, ms, client);
    }

    test::LogCapture log;
    test::PoolClientRecorder rec;
    StratumTestPool pool;
    NodeTestServer node;
    SelfSelectPoolClient *client = nullptr;
    bool refuseTemplates = false;
};

} // namespace


TEST_F(SelfSelectTest, TheNodesTemplateIsAnnouncedBeforeTheJobReachesTheStrategy)
{
    start(false);
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));

    // The login has to ask the pool for self-select mode, or the pool would not send a job without
    // a blob.
    EXPECT_TRUE(has(pool.firstLineWith("\"method\":\"login\""), "\"mode\":\"self-select\""));

    rapidjson::Document request;
    // The node's getblocktemplate request must carry the pool's wallet and extra nonce taken from
    // the job.
    request.Parse(node.lastTemplateRequest().c_str());
    EXPECT_STREQ(request["params"]["wallet_address"].GetString(), kWallet);
    EXPECT_STREQ(request["params"]["extra_nonce"].GetString(), "0011223344556677");

    rapidjson::Document announced;
    announced.Parse(pool.firstLineWith("\"method\":\"block_template\"").c_str());
    const auto &params = announced["params"];
    // The member order is checked as well as presence; the ASSERT_LT stops the loop when there are
    // more than eight members.
    const char *order[] = { "id", "job_id", "blob", "height", "difficulty", "prev_hash", "seed_hash", "next_seed_hash" };
    size_t i = 0;
    for (auto it = params.MemberBegin(); it != params.MemberEnd(); ++it, ++i) {
        ASSERT_LT(i, 8u);
        EXPECT_STREQ(it->name.GetString(), order[i]);
    }
    // id comes from the login reply ("rpc1") and job_id from the job ("s1").
    EXPECT_STREQ(params["id"].GetString(), "rpc1");
    EXPECT_STREQ(params["job_id"].GetString(), "s1");
    EXPECT_EQ(params["blob"].GetString(), test::toHex(TemplateBuilder().build()));
    EXPECT_TRUE(params["next_seed_hash"].IsNull());

    const Job &job = rec.jobs[0];
    EXPECT_STREQ(job.id().data(), "s1");
    EXPECT_EQ(job.size(), 76u);
    // STATE_IDLE shows that the announcement was accepted and no template fetch is pending.
    EXPECT_EQ(client->templateState(), SelfSelectPoolClient::STATE_IDLE);
}


TEST_F(SelfSelectTest, SharesReachingTheBlockGoToTheNodeToo)
{
    start(true);
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));

    // Actual difficulty (2^64 - 1) / 2^56 = 255: below the block's 1000, then above.
    uint8_t low[32] = {};
    low[31] = 1;
    ASSERT_GT(client->submit(JobResult(rec.jobs[0], 5, low)), 0);
    // The 255 share is below the block's 1000, so it is counted here and not sent to the node.
    EXPECT_EQ(client->belowCount(), 1u);

    uint8_t high[32] = {};
    high[24] = 1;   // (2^64 - 1) / 1
    // Nonce 0x04030201 goes into the blob little-endian, as bytes 01 02 03 04, so the node's blob
    // shows "01020304" at hex offset 78.
    ASSERT_GT(client->submit(JobResult(rec.jobs[0], 0x04030201, high)), 0);
    ASSERT_TRUE(waitFor([&] { return node.submitted().size() == 1; }));
    EXPECT_EQ(node.submitted()[0].substr(78, 8), "01020304");
    EXPECT_EQ(client->submittedCount(), 1u);
    // 18446744073709551615 is 2^64 - 1, the actual difficulty of the high result.
    EXPECT_EQ(test::linesWith(log.plain(), "submitted to origin daemon (1/1)  diff 1000 vs. 18446744073709551615").size(), 1u);

    // Both shares still go to the pool, so two results come back.
    ASSERT_TRUE(waitFor([&] { return rec.results.size() == 2; }));
    EXPECT_TRUE(rec.results[0].accepted);
}


TEST_F(SelfSelectTest, TemplateFailuresRetryAfterThePause)
{
    // A template result without prev_hash makes the client fail while parsing and log the missing
    // field.
    node.setTemplateResult("{\"blocktemplate_blob\":\"00\",\"blockhashing_blob\":\"00\",\"height\":1,\"difficulty\":1}");
    start(false);

    ASSERT_TRUE(waitFor([&] {
        return !test::linesWith(log.plain(), "required field \"prev_hash\" not found").empty();
    }));
    EXPECT_EQ(client->templateState(), SelfSelectPoolClient::STATE_WAITING);

    // After the retry pause the next template is asked for, and accepted.
    node.setTemplate(TemplateBuilder().build(), 1000);
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));
    // At least two getblocktemplate calls prove that the retry happened after the first failure.
    EXPECT_GE(node.count("getblocktemplate"), 2u);

    // The pool refusing the template is a failure too.
    refuseTemplates = true;
    // A new job makes the client fetch and announce again, and this time the announcement is
    // refused.
    pool.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + selfSelectJob("s2") + "}");
    ASSERT_TRUE(waitFor([&] { return client->templateState() == SelfSelectPoolClient::STATE_WAITING; }));
    // Exactly one error line shows that the refusal was logged once.
    EXPECT_EQ(test::linesWith(log.plain(), "error: \"Invalid block template\", code: -1").size(), 1u);
}
