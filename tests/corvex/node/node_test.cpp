/*
 * Tests NodeRpcClient in daemon mode against NodeTestServer. The client asks the node for a
 * template, turns it into a Job reported to the PoolClientRecorder, and submits found blocks that
 * the node accepts or refuses. Each test builds its entry with daemonEntry, starts a client
 * through the fixture and waits on the recorder, the node's request counts or the captured log.
 * Cases cover stale and malformed templates, tip polling, wallet and spend key errors, Wownero
 * miner signatures, HTTPS with a pin and notifications from a real libzmq publisher. TearDown
 * waits until no client or HTTP connection remains.
 */
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <zmq.h>

#include "NodeTestServer.h"
#include "corvex/chain/CryptoNoteFixtures.h"
#include "corvex/network/LogCapture.h"
#include "corvex/network/PoolClientRecorder.h"
#include "corvex/network/StratumTestPool.h"
#include "corvex/chain/BlockTemplateData.h"
#include "corvex/chain/CryptoNoteKeys.h"
#include "corvex/http/HttpConnection.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/UvDnsBackend.h"
#include "corvex/node/NodeRpcClient.h"
#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/Keccak.h"

using namespace corvex;
using test::Bytes;
using test::NodeTestServer;
using test::TemplateBuilder;

namespace {

// The default user of daemonEntry; the first test checks it is sent as the template request's
// wallet_address.
const char *const kWallet =
    "44AFFq5kSiGBoZ4NMDwYtN18obc8AemS33DBLWs3H7otXft3XjrpDtQGv7SqSsaBYBb98uNbr2VBBEt7f2wfn3RVGQBEP3A";


// extra is spliced in before the closing brace, so it must begin with a comma; the poll interval
// is kept short at 20 so polling tests see polls quickly.
PoolEntry daemonEntry(uint16_t port, const std::string &extra = "", const std::string &user = kWallet,
                      const char *algo = "rx/0")
{
    rapidjson::Document doc;
    doc.Parse(("{\"url\":\"127.0.0.1:" + std::to_string(port) + "\",\"user\":\"" + user + "\",\"algo\":\"" + algo +
               "\",\"daemon\":true,\"daemon-poll-interval\":20" + extra + "}").c_str());
    return PoolEntry(doc);
}


JobResult found(const Job &job, uint32_t nonce, const uint8_t *signature = nullptr)
{
    // A hash of zero bytes except the last, which is 1; signature is only passed for Wownero jobs.
    uint8_t hash[32] = {};
    hash[31] = 1;
    return JobResult(job, nonce, hash, nullptr, nullptr, signature);
}


class NodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DnsResolver::reset();
        UvDnsBackend::setLookupFunction(nullptr);
        NodeRpcClient::registerFactory();   // also lets jobs sign
        // Every test starts with the default template at difficulty 5000, so its jobs report diff
        // 5000.
        node.setTemplate(TemplateBuilder().build(), 5000);
    }

    void TearDown() override
    {
        if (client) {
            client->deleteLater();
            client = nullptr;
        }
        // Waits for both the client registry and the HTTP connection count to reach zero, then
        // asserts on the registry so a client left behind fails the test.
        test::runLoopUntil([] { return NodeRpcClient::registrySize() == 0 && HttpConnection::count() == 0; }, 3000);
        EXPECT_EQ(NodeRpcClient::registrySize(), 0u);
    }

    void start(const PoolEntry &pool, uint64_t retryPause = 100)
    {
        client = new NodeRpcClient(0, &rec);
        client->setPool(pool);
        // The default pause of 100 lets a client retry; tests that expect exactly one failure pass
        // 60000 so none happens.
        client->setRetryPause(retryPause);
        client->connect();
    }

    bool waitFor(const std::function<bool()> &pred, uint64_t ms = 5000)
    {
        return test::runLoopUntil(pred, ms);
    }

    std::vector<std::string> logWith(const std::string &text) const { return test::linesWith(log.plain(), text); }

    test::LogCapture log;
    test::PoolClientRecorder rec;
    NodeTestServer node;
    NodeRpcClient *client = nullptr;
};

} // namespace


TEST_F(NodeTest, ATemplateBecomesAJobAndAFoundBlockIsAccepted)
{
    start(daemonEntry(node.port()));
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));
    EXPECT_EQ(rec.loginSuccesses, 1);
    EXPECT_STREQ(client->mode(), "daemon");
    EXPECT_EQ(client->coin(), Coin::MONERO);

    rapidjson::Document request;
    request.Parse(node.lastTemplateRequest().c_str());
    EXPECT_STREQ(request["method"].GetString(), "getblocktemplate");
    EXPECT_STREQ(request["params"]["wallet_address"].GetString(), kWallet);
    // The client sends a 16-character extra_nonce.
    EXPECT_EQ(request["params"]["extra_nonce"].GetStringLength(), 16u);

    const Job &job = rec.jobs[0];
    EXPECT_EQ(job.algorithm().id(), Algorithm::RX_0);
    EXPECT_EQ(job.diff(), 5000u);
    EXPECT_EQ(job.height(), 3000000u);
    EXPECT_EQ(job.id().size(), 8u);
    EXPECT_EQ(job.size(), 43u + 32 + 1);
    EXPECT_EQ(job.seed().size(), 32u);

    const size_t templates = node.count("getblocktemplate");
    // Nonce 0x04030201 is stored little-endian at byte 39, which is hex character 78 of the
    // submitted blob, so substr(78, 8) reads "01020304".
    ASSERT_GT(client->submit(found(job, 0x04030201)), 0);
    ASSERT_TRUE(waitFor([&] { return rec.results.size() == 1; }));
    EXPECT_TRUE(rec.results[0].accepted);
    ASSERT_EQ(node.submitted().size(), 1u);
    EXPECT_EQ(node.submitted()[0].substr(78, 8), "01020304");

    // Without ZMQ the next template follows at once.
    EXPECT_TRUE(waitFor([&] { return node.count("getblocktemplate") > templates; }));

    // A result for another job is not sent.
    Job old = job;
    // A changed id makes the result belong to no current job; submit refuses it with -1.
    old.setId("00000000");
    EXPECT_EQ(client->submit(found(old, 1)), -1);
}


TEST_F(NodeTest, AStaleBlockGetsTheNodesAnswer)
{
    start(daemonEntry(node.port()));
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));

    // The node moved on: the block built on the old template is refused.
    TemplateBuilder newer;
    newer.height = 3000001;
    // Tip and template both move, so the blob built on the old template differs from the node's
    // outside the nonce bytes.
    node.setTip(3000001, std::string(64, 'c'));
    node.setTemplate(newer.build(), 5000);

    ASSERT_GT(client->submit(found(rec.jobs[0], 7)), 0);
    ASSERT_TRUE(waitFor([&] { return rec.results.size() == 1; }));
    EXPECT_FALSE(rec.results[0].accepted);
    // The node's JSON-RPC error message is passed through as the result's error text.
    EXPECT_EQ(rec.results[0].error, "Block not accepted");
    EXPECT_EQ(node.rejected(), 1u);
}


TEST_F(NodeTest, MalformedTemplatesGiveAJobErrorLine)
{
    TemplateBuilder shortTimestamp;
    shortTimestamp.timestamp = 100000000;
    // Blob cases: empty, 150 '0' characters (75 bytes), 200 bytes of 0xff, the default template
    // with its first byte's hex replaced by "zz", and a four-byte timestamp; the last case is a
    // valid template whose hashing blob is 152 characters, 76 bytes, with difficulty 0.
    const struct
    {
        std::string result;
        const char *line;
    } cases[] = {
        { "{\"blocktemplate_blob\":\"\"}", "job error: \"Empty block template received from daemon.\"" },
        { "{\"blocktemplate_blob\":\"" + std::string(150, '0') + "\"}", "job error: \"Invalid block template received from daemon.\"" },
        { "{\"blocktemplate_blob\":\"" + test::toHex(Bytes(200, 0xff)) + "\"}",
          "job error: \"Invalid block template received from daemon.\"" },
        { "{\"blocktemplate_blob\":\"zz" + test::toHex(TemplateBuilder().build()).substr(2) + "\"}",
          "job error: \"Invalid block template received from daemon.\"" },
        // A four-byte timestamp moves the header's nonce off the job's nonce offset.
        { "{\"blocktemplate_blob\":\"" + test::toHex(shortTimestamp.build()) + "\"}",
          "job error: \"Invalid block template received from daemon.\"" },
        // A job without a difficulty is one no share can be judged by.
        { "{\"blocktemplate_blob\":\"" + test::toHex(TemplateBuilder().build()) + "\",\"blockhashing_blob\":\"" +
              test::toHex(TemplateBuilder().build()).substr(0, 152) + "\",\"difficulty\":0}",
          "job error: \"Invalid difficulty received from daemon.\"" },
    };

    // Each case replaces the whole reply, starts a client with a 60-second retry pause and waits
    // for its close: one matching log line and no job.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result.substr(0, 60));
        test::LogCapture caseLog;
        rec = test::PoolClientRecorder();
        node.setTemplateResult(c.result);
        start(daemonEntry(node.port()), 60000);
        ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
        EXPECT_EQ(test::linesWith(caseLog.plain(), c.line).size(), 1u);
        EXPECT_TRUE(rec.jobs.empty());

        client->deleteLater();
        client = nullptr;
        // Waits for deletion before the next case, so only one client is registered at a time.
        ASSERT_TRUE(waitFor([] { return NodeRpcClient::registrySize() == 0; }));
    }
}


TEST_F(NodeTest, TheTipIsWatchedByPolling)
{
    start(daemonEntry(node.port()));
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));
    // Polls keep coming while the tip is unchanged.
    ASSERT_TRUE(waitFor([&] { return node.count("/getheight") >= 2; }));

    const size_t before = node.count("getblocktemplate");
    // A new tip hash found by polling leads to exactly one more template and a second job.
    node.setTip(3000001, std::string(64, 'd'));
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 2; }));
    EXPECT_EQ(node.count("getblocktemplate"), before + 1);

    // A node whose height reply has no hash is asked with /getinfo from then on.
    node.setHashInGetHeight(false);
    ASSERT_TRUE(waitFor([&] { return node.count("/getinfo") >= 2; }));
    // After the change the client no longer uses /getheight.
    EXPECT_FALSE(client->isUsingGetHeight());
}


TEST_F(NodeTest, ConnectErrors)
{
    // An invalid wallet fails the connect before any template is asked for.
    start(daemonEntry(node.port(), "", "not-a-wallet"), 60000);
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    EXPECT_EQ(logWith("connect error: \"Invalid wallet address.\"").size(), 1u);
    EXPECT_EQ(node.count("getblocktemplate"), 0u);
    client->deleteLater();
    client = nullptr;

    rapidjson::Document doc;
    // No "algo" and no poll interval in this entry.
    doc.Parse(("{\"url\":\"127.0.0.1:" + std::to_string(node.port()) + "\",\"user\":\"" + kWallet +
               "\",\"daemon\":true}").c_str());
    rec = test::PoolClientRecorder();
    client = new NodeRpcClient(0, &rec);
    client->setPool(PoolEntry(doc));
    client->connect();   // the wallet's coin gives the algorithm
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));
    EXPECT_EQ(client->pool().algorithm().id(), Algorithm::RX_0);
}




TEST_F(NodeTest, WowneroBlocksCarryAMinerSignature)
{
    test::WowneroWallet wow;
    // The wownero flag lets a submission also change bytes 43..106 besides the nonce.
    node.setTemplate(wow.builder.build(), 5000, true);

    // The node checks the signature over the block's hashing blob with the field zeroed.
    node.setBlockCheck([&wow](const Bytes &block) { return wow.signs(block); });

    // Without the spend key the job cannot be signed.
    start(daemonEntry(node.port(), "", wow.address, "rx/wow"), 60000);
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    EXPECT_EQ(logWith("job error: \"Secret spend key is not set.\"").size(), 1u);
    client->deleteLater();
    client = nullptr;

    rec = test::PoolClientRecorder();
    // With the spend key the job can be signed and the coin is Wownero.
    start(daemonEntry(node.port(), ",\"spend-secret-key\":\"" + wow.spendHex() + "\"", wow.address, "rx/wow"));
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));
    EXPECT_EQ(client->coin(), Coin::WOWNERO);

    const Job &job = rec.jobs[0];
    ASSERT_TRUE(job.hasMinerSignature());
    // The job carries the builder's one-time key.
    EXPECT_EQ(memcmp(job.ephPublicKey(), wow.oneTimeKey, 32), 0);

    // What a worker does: nonce into the hashing blob, then sign it.
    std::vector<uint8_t> blob(job.blob(), job.blob() + job.size());
    const uint32_t nonce = 0x0a0b0c0d;
    // The nonce is copied in host byte order at the job's nonce offset before the whole blob is
    // signed.
    memcpy(blob.data() + job.nonceOffset(), &nonce, 4);
    uint8_t signature[64];
    job.generateMinerSignature(blob.data(), blob.size(), signature);

    ASSERT_GT(client->submit(found(job, nonce, signature)), 0);
    ASSERT_TRUE(waitFor([&] { return rec.results.size() == 1; }));
    EXPECT_TRUE(rec.results[0].accepted) << rec.results[0].error;
    EXPECT_EQ(node.submitted().size(), 1u);

    // A wrong key for the address is caught before any job.
    rec = test::PoolClientRecorder();
    // The client is not cleared here; start below replaces the pointer.
    client->deleteLater();
    uint8_t otherPublic[32], other[32];
    // A freshly generated secret key, which the test expects not to match wow.address.
    CryptoNoteKeys::generateKeys(otherPublic, other);
    start(daemonEntry(node.port(), ",\"spend-secret-key\":\"" + std::string(HexCodec::encode(other, 32).data()) + "\"",
                      wow.address, "rx/wow"), 60000);
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    EXPECT_EQ(logWith("job error: \"Wallet address and spend key don't match.\"").size(), 1u);
}


TEST_F(NodeTest, AnHttpsDaemonIsJudgedByTheEntrysPin)
{
    test::TestCertificate cert;
    // A separate HTTPS node; the fixture's plain node takes no part in this test.
    NodeTestServer secure(cert);
    secure.setTemplate(TemplateBuilder().build(), 5000);
    // Opens the fingerprint string; each use closes the quote.
    const std::string tls = ",\"tls\":true,\"tls-fingerprint\":\"";

    // A wrong pin, and no pin for a self-signed certificate: refused.
    start(daemonEntry(secure.port(), tls + std::string(64, '0') + "\""), 60000);
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    EXPECT_EQ(logWith("Failed to verify server certificate fingerprint").size(), 1u);
    client->deleteLater();

    rec = test::PoolClientRecorder();
    start(daemonEntry(secure.port(), ",\"tls\":true"), 60000);
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    EXPECT_EQ(logWith("Failed to verify server certificate: \"self-signed certificate\"").size(), 1u);
    client->deleteLater();

    // The entry's pin is passed on: the template comes over TLS.
    rec = test::PoolClientRecorder();
    std::string upper = cert.fingerprint();
    for (auto &c : upper) {
        // Upper-case pin to show matching ignores case.
        c = static_cast<char>(toupper(c));
    }
    start(daemonEntry(secure.port(), tls + upper + "\""), 60000);
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));
    EXPECT_TRUE(client->isTLS());
    // Even when pinned, the daemon client reports the fingerprint, and in lower case although the
    // pin was upper case.
    EXPECT_STREQ(client->tlsFingerprint(), cert.fingerprint().c_str());
    EXPECT_NE(client->tlsVersion(), nullptr);
    // The job came from the secure node; the fixture's plain node was never asked.
    EXPECT_EQ(node.count("getblocktemplate"), 0u);
}


namespace {

// A libzmq publisher on an ephemeral loopback port.
struct Publisher
{
    Publisher()
    {
        ctx    = zmq_ctx_new();
        socket = zmq_socket(ctx, ZMQ_PUB);
        zmq_bind(socket, "tcp://127.0.0.1:*");
        char endpoint[64];
        size_t size = sizeof(endpoint);
        zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
        port = static_cast<uint16_t>(atoi(strrchr(endpoint, ':') + 1));
    }

    ~Publisher()
    {
        // A linger of 0 discards unsent messages, so closing and zmq_ctx_term do not wait for
        // them.
        const int linger = 0;
        zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_close(socket);
        zmq_ctx_term(ctx);
    }

    // One message of the given frames (the first begins with the topic).
    void publish(const std::vector<std::string> &frames)
    {
        for (size_t i = 0; i < frames.size(); ++i) {
            // ZMQ_SNDMORE on every frame but the last keeps them one message.
            zmq_send(socket, frames[i].data(), frames[i].size(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
        }
    }

    void *ctx;
    void *socket;
    uint16_t port;
};

// The topic the subscription asks for, as in ZmqSubscription_test.
const std::string kTopic = "json-minimal-chain_main";

} // namespace


TEST_F(NodeTest, ChainNotificationsFromARealPublisher)
{
    Publisher zmq;
    // Adds the publisher's port and a job timeout of 60000 to the entry.
    start(daemonEntry(node.port(), ",\"daemon-zmq-port\":" + std::to_string(zmq.port) + ",\"daemon-job-timeout\":60000"));

    // The template is asked for once the subscription stands.
    ASSERT_TRUE(waitFor([&] { return rec.jobs.size() == 1; }));
    EXPECT_EQ(client->zmqState(), ZmqSubscription::STATE_SUBSCRIBED);
    // While subscribed the client does not poll: no /getheight yet.
    EXPECT_EQ(node.count("/getheight"), 0u);

    // Short, long (over 255 bytes) and multi-frame messages, up to 1024 bytes in all.
    const std::vector<std::vector<std::string>> messages = {
        { kTopic + ":{\"first\":1}" },
        { kTopic + ":" + std::string(600, 'x') },
        { kTopic, std::string(300, 'y'), std::string(400, 'z') },
        { kTopic + std::string(1024 - kTopic.size(), 'w') },
    };

    // The publisher learns of the subscription on its own time, and messages
    // that came in one read wait for later reads, one a read: a message is
    // published again until the client is heard to have taken it.
    auto publishUntil = [&](const std::vector<std::string> &frames, const std::function<bool()> &heard) {
        return waitFor([&] {
            if (heard()) {
                return true;
            }
            zmq.publish(frames);
            test::runLoopFor(20);
            return false;
        }, 30000);
    };

    size_t polls = 0;
    for (const auto &m : messages) {
        // Each notification makes the client ask /getheight once, so a count above the baseline
        // shows the message was taken; the baseline is retaken after 50 ms so late repeats do not
        // count for the next message.
        ASSERT_TRUE(publishUntil(m, [&] { return node.count("/getheight") > polls; }));
        test::runLoopFor(50);
        polls = node.count("/getheight");
    }
    EXPECT_EQ(client->zmqState(), ZmqSubscription::STATE_SUBSCRIBED);
    EXPECT_TRUE(rec.closes.empty());

    // 1025 bytes close the channel; the client goes on by polling. The repeats
    // above may have left messages waiting before this one.
    ASSERT_TRUE(publishUntil({ kTopic + std::string(1025 - kTopic.size(), 'v') },
                             [&] { return !logWith("ZMQ message is too large").empty(); }));
    EXPECT_EQ(logWith("ZMQ message is too large, size = 1025 bytes").size(), 1u);
    // The channel falls back to idle and the client's single close is recorded.
    ASSERT_TRUE(waitFor([&] { return client->zmqState() == ZmqSubscription::STATE_IDLE; }));
    EXPECT_EQ(rec.closes.size(), 1u);
}
