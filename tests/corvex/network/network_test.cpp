/*
 * Checks the Network against local stratum test pools and a fake controller and mining core, with
 * each test pumping the default libuv loop until its expectations hold. start() parses a pool list
 * into a FakeController, builds a Network over it and connects. waitFor() then runs the loop and
 * ticks the Network's strategy, while the checks read captured log lines, the jobs and pauses the
 * fake core recorded, and the Network's stats. SetUp registers the client factories and resets DNS
 * state before any Network exists. TearDown destroys the Network and waits for the client registry
 * to empty, then puts back the global donation timings and client factories that some tests
 * replace.
 */
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <uv.h>

#include "FakePoolClient.h"
#include "LogCapture.h"
#include "PoolClientRecorder.h"
#include "StratumTestPool.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/DonationStrategy.h"
#include "corvex/network/IMiningCore.h"
#include "corvex/network/INetworkController.h"
#include "corvex/network/IPoolClient.h"
#include "corvex/network/IPoolStrategy.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/Network.h"
#include "corvex/network/NetworkStats.h"
#include "corvex/network/PoolList.h"
#include "corvex/network/PoolClientRegistry.h"
#include "corvex/network/StratumClient.h"
#include "corvex/network/UvDnsBackend.h"
#include "corvex/runtime/ApiCall.h"
#include "corvex/runtime/JsonValueReader.h"
#include "corvex/runtime/SteadyClock.h"

using namespace corvex;
using test::StratumTestPool;

namespace {

// 8-byte little-endian target of difficulty 1,500,000.
const char *const kTarget1500K = "4979c04f2f0b0000";


// Records what the Network hands to the core. Each setJob appends to jobs and donations together,
// so index i of both vectors describes the same call; pause() only counts. Only CN_R and RX_0 are
// enabled, and algorithms() lists rx/0 before cn/r, so the tests can see that the Network reorders
// the list to put a pool's own algorithm first.
class FakeMiningCore : public IMiningCore
{
public:
    void setJob(const Job &job, bool donate) override
    {
        jobs.push_back(job);
        donations.push_back(donate);
    }
    void pause() override { ++pauses; }
    bool isEnabled(const Algorithm &algorithm) const override
    {
        // The algorithm check in JobLinesAndAlgorithmCheck depends on cn/0 being absent from this
        // pair, so that it is refused.
        return algorithm.id() == Algorithm::CN_R || algorithm.id() == Algorithm::RX_0;
    }
    std::vector<Algorithm> algorithms() const override { return { Algorithm("rx/0"), Algorithm("cn/r") }; }

    std::vector<Job> jobs;
    std::vector<bool> donations;
    int pauses = 0;
};


// The controller and one configuration of it. The Network reads a configuration
// only through poolsOf(), so a fake stands for its configuration by its own
// address and keeps the pool list itself.
class FakeController : public INetworkController
{
public:
    explicit FakeController(const std::string &json)
    {
        // Both the configuration JSON and the pool list come from the same text, usually built by
        // poolsJson(); the loaded list is what poolsOf() later returns.
        rapidjson::Document doc;
        doc.Parse(json.c_str());
        pools.load(JsonValueReader(doc));
    }

    RuntimeConfig *config() const override
    {
        // Handing out this object's own address lets a test pass another FakeController's config()
        // to onConfigChanged, and poolsOf() casts it back to reach that fake's pools.
        return reinterpret_cast<RuntimeConfig *>(const_cast<FakeController *>(this));
    }
    const PoolList &poolsOf(const RuntimeConfig *config) const override
    {
        return reinterpret_cast<const FakeController *>(config)->pools;
    }
    // The interface method is const but the Network calls setJob() and pause() on the core, so
    // constness is cast away.
    IMiningCore *miningCore() const override { return const_cast<FakeMiningCore *>(&core); }
    // Kept so a test can check that the Network registers exactly one config listener.
    void addListener(IConfigListener *listener) override { listeners.push_back(listener); }
    void addApiListener(IApiRequestListener *) override {}
    bool isHwAES() const override { return false; }
    void tickApi() override {}

    PoolList pools;
    FakeMiningCore core;
    std::vector<IConfigListener *> listeners;
};


// A summary request for GET /1/summary whose reply is the only state. The RPC setters do nothing,
// since the Network's summary handling writes straight into reply().
class SummaryCall : public ApiCall
{
public:
    SummaryCall() : ApiCall(0, false)
    {
        m_type = TYPE_SUMMARY;
        // An empty object at the start means every member found later was added by the Network, in
        // the order the summary test checks.
        m_reply.SetObject();
    }

    bool hasParseError() const override { return false; }
    const rapidjson::Value &json() const override { return m_reply; }
    const String &url() const override { return m_url; }
    int method() const override { return METHOD_GET; }
    rapidjson::Document &reply() override { return m_reply; }
    rapidjson::Value &replyValue() override { return m_reply; }
    void setRpcError(int, const char *) override {}
    void setRpcResult(rapidjson::Value &) override {}

private:
    rapidjson::Document m_reply;
    String m_url = "/1/summary";
};


std::string poolsJson(const std::vector<uint16_t> &ports, const std::string &extra = "", int retries = 1)
{
    std::string json = "{\"retries\":" + std::to_string(retries) + ",\"retry-pause\":1" + extra + ",\"pools\":[";
    for (size_t i = 0; i < ports.size(); ++i) {
        // Entries after the first are preceded by a comma, so an empty port list gives "pools":[].
        json += (i ? "," : "") + std::string("{\"url\":\"127.0.0.1:") + std::to_string(ports[i]) +
                "\",\"user\":\"wallet\",\"algo\":\"cn/r\"}";
    }
    return json + "]}";
}


// Answers each login with a job named <name>-<connection>; other requests go to `then`.
StratumTestPool::Handler loginHandler(const std::string &name, const std::string &target = "b88d0600",
                                      StratumTestPool::Handler then = nullptr, const std::string &extensions = "")
{
    // The captures are taken by value so the handler stays valid after the call returns. The
    // connection index makes the job ids differ per connection: "second" on a pool's first
    // connection yields job "second-0", and a later reconnect yields "second-1".
    return [=](StratumTestPool::Connection &conn, const std::string &line) {
        if (line.find("\"method\":\"login\"") != std::string::npos) {
            const std::string id = name + "-" + std::to_string(conn.index());
            conn.send(StratumTestPool::loginReply(line, "rpc-" + name, StratumTestPool::job(id, "07", target), extensions));
        }
        else if (then) {
            then(conn, line);
        }
    };
}


// Takes a free port from a probe pool that is destroyed on return, so connecting there is expected
// to be refused until a test opens a pool on that same port again, as the failover test does.
uint16_t closedPort()
{
    StratumTestPool probe;
    return probe.port();
}


class NetworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Factories must be registered before start() builds a Network, because the Network
        // creates its pool clients through them.
        Network::registerFactories();
        // DNS state is reset per test so that lookups from an earlier test do not affect this one.
        DnsResolver::reset();
        UvDnsBackend::setLookupFunction(nullptr);
    }

    void TearDown() override
    {
        // The Network goes first. Its clients are then deleted through the loop, so the loop runs
        // for up to 3 s until the registry is empty, and 20 ms more lets pending handle closes
        // finish.
        network.reset();
        test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 3000);
        EXPECT_EQ(PoolClientRegistry::size(), 0u);
        test::runLoopFor(20);
        // Donation timings, the stratum factory and the switching factory are process-wide, and
        // several tests replace them. These lines restore them so the next test does not inherit
        // the changes.
        DonationStrategy::setTimings(0, 0);
        StratumClient::registerFactory();
        PoolEntry::setClientFactory(PoolEntry::CLIENT_SWITCHING_STRATUM, nullptr);
    }

    void start(const std::string &json)
    {
        // The controller must exist before the Network, which takes its pointer, and it outlives
        // the Network because TearDown resets network first.
        controller.reset(new FakeController(json));
        network.reset(new Network(controller.get()));
        network->connect();
    }

    // Runs the loop, ticking the user strategy every 20 ms (the Network's own timer ticks every second).
    bool waitFor(const std::function<bool()> &pred, uint64_t ms = 8000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        auto lastTick       = std::chrono::steady_clock::now();
        // Checks pred before each loop pass. On timeout it prints every captured log line to help
        // diagnose the failure and returns false, so ASSERT_TRUE(waitFor(...)) stops the test.
        while (!pred()) {
            const auto now = std::chrono::steady_clock::now();
            if (now > deadline) {
                for (const auto &l : log.plain()) {
                    printf("LOG %s\n", l.c_str());
                }
                return false;
            }
            if (now - lastTick >= std::chrono::milliseconds(20)) {
                lastTick = now;
                network->strategy()->tick(static_cast<uint64_t>(SteadyClock::milliseconds()));
            }
            // UV_RUN_NOWAIT returns 0 when no handles or requests are active, and then a longer 2
            // ms sleep avoids spinning; otherwise the loop is polled again after 200 µs.
            if (uv_run(uv_default_loop(), UV_RUN_NOWAIT) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        return true;
    }

    std::vector<std::string> logWith(const std::string &text) const { return test::linesWith(log.plain(), text); }

    // True once any captured line contains text, within ms milliseconds.
    bool logged(const std::string &text, uint64_t ms = 8000)
    {
        return waitFor([&] { return !logWith(text).empty(); }, ms);
    }

    FakeMiningCore &core() { return controller->core; }

    // Builds a share for the current client's current job. The hash is all zero except for a 0x01
    // last byte, and the nonce is given by the caller.
    JobResult share(uint32_t nonce) const
    {
        uint8_t hash[32] = {};
        hash[31]         = 0x01;
        return JobResult(network->strategy()->client()->job(), nonce, hash);
    }

    test::LogCapture log;
    std::unique_ptr<FakeController> controller;
    std::unique_ptr<Network> network;
};

} // namespace


TEST_F(NetworkTest, FailoverToTheSecondPoolAndBackToTheFirst)
{
    // Nothing listens on the first pool's port yet, so it is refused and the Network moves on to
    // the backup; retries is 2 here.
    const uint16_t firstPort = closedPort();
    StratumTestPool second;
    second.setHandler(loginHandler("second"));

    start(poolsJson({ firstPort, second.port() }, "", 2));

    const std::string secondName = "127.0.0.1:" + std::to_string(second.port());
    // The double space is where the TLS version stands for a TLS pool; compare the TLS test's
    // "TLSv1.3" in that place.
    ASSERT_TRUE(logged(" net      use pool " + secondName + "  127.0.0.1"));
    EXPECT_FALSE(logWith(" connect error: \"connection refused\"").empty());
    // "diff 10000" is the difficulty the log reports for loginHandler's default target.
    ASSERT_TRUE(logged(" net      new job from " + secondName + " diff 10000 algo cn/r"));
    ASSERT_EQ(core().jobs.size(), 1u);
    EXPECT_STREQ(core().jobs[0].id().data(), "second-0");
    EXPECT_FALSE(core().donations[0]);

    // The login carried the core's algorithms with the pool's own first.
    const auto login = second.lines().at(0);
    // The core lists rx/0 first, so this order shows that the pool's configured cn/r was moved to
    // the front.
    EXPECT_NE(login.find("\"algo\":[\"cn/r\",\"rx/0\"]"), std::string::npos) << login;

    // The first pool comes up on its port: it takes over and the backup is dropped.
    StratumTestPool first(firstPort);
    first.setHandler(loginHandler("first"));
    const std::string firstName = "127.0.0.1:" + std::to_string(firstPort);
    ASSERT_TRUE(logged(" net      use pool " + firstName + "  127.0.0.1"));
    ASSERT_TRUE(waitFor([&] { return core().jobs.size() == 2 && second.openConnections() == 0; }));
    EXPECT_STREQ(core().jobs[1].id().data(), "first-0");
    // Switching back to a higher-priority pool while the backup is still up is not counted as a
    // failure and never reaches "no active pools".
    EXPECT_EQ(network->stats().failures(), 0u);
    EXPECT_TRUE(logWith("no active pools").empty());
}


TEST_F(NetworkTest, ShareLinesMatchTheControllersForms)
{
    StratumTestPool pool;
    int submits = 0;
    // The handler answers the first submit as accepted, the second with an error text full of
    // terminal escapes, and the third with an error text holding a newline and a fake accepted
    // line.
    pool.setHandler(loginHandler("p", kTarget1500K, [&](StratumTestPool::Connection &conn, const std::string &line) {
        if (line.find("\"method\":\"submit\"") == std::string::npos) {
            return;
        }
        ++submits;
        if (submits == 1) {
            conn.send(StratumTestPool::result(line));
        }
        else if (submits == 2) {
            // An unterminated OSC ends at the next ESC; a C1 CSI goes with its parameters.
            conn.send(StratumTestPool::error(line, "Low \\u001b]0;TITLE \\u001b[0m\\u009b2Jdifficulty share"));
        }
        else {
            // A pool's text must not forge a line of its own.
            conn.send(StratumTestPool::error(line, "bad\\n net      accepted (99/0) diff 1 (1 ms)"));
        }
    }));

    start(poolsJson({ pool.port() }));
    const std::string name = "127.0.0.1:" + std::to_string(pool.port());
    // kTarget1500K makes the reported difficulty 1,500,000, shortened to 1500K in the log.
    ASSERT_TRUE(logged(" net      new job from " + name + " diff 1500K algo cn/r"));
    EXPECT_EQ(logWith("new job from").back(), " net      new job from " + name + " diff 1500K algo cn/r");

    // Groups: accepted count, rejected count, difficulty digits and unit suffix, then (rejected
    // only) the quoted pool message and the latency.
    const std::regex accepted(R"(^ cpu      accepted \((\d+)/(\d+)\) diff (\d+)([KMG]?) \((\d+) ms\)$)");
    const std::regex rejected(R"re(^ cpu      rejected \((\d+)/(\d+)\) diff (\d+)([KMG]?) "([^"]*)" \((\d+) ms\)$)re");

    network->onJobResult(share(1));
    ASSERT_TRUE(logged("accepted ("));
    std::smatch m;
    const std::string acceptedLine = logWith("accepted (").back();
    ASSERT_TRUE(std::regex_match(acceptedLine, m, accepted)) << acceptedLine;
    EXPECT_EQ(m[1], "1");
    EXPECT_EQ(m[2], "0");
    EXPECT_EQ(m[3].str() + m[4].str(), "1500K");

    network->onJobResult(share(2));
    ASSERT_TRUE(logged("rejected ("));
    const std::string rejectedLine = logWith("rejected (").back();
    ASSERT_TRUE(std::regex_match(rejectedLine, m, rejected)) << rejectedLine;
    EXPECT_EQ(m[1], "1");
    EXPECT_EQ(m[2], "1");
    // With the OSC title sequence and the C1 CSI removed, only the plain words of the pool's
    // message remain.
    EXPECT_EQ(m[5], "Low difficulty share");

    network->onJobResult(share(3));
    ASSERT_TRUE(waitFor([&] { return logWith("rejected (").size() == 2; }));
    const std::string forged = logWith("rejected (").back();
    // The embedded newline must not split the entry, so the forged text stays inside the second
    // rejected line and no second accepted line appears.
    EXPECT_EQ(forged.find('\n'), std::string::npos);
    EXPECT_TRUE(std::regex_match(forged, m, rejected)) << forged;
    EXPECT_EQ(logWith(" cpu      accepted (").size(), 1u);

    EXPECT_EQ(network->stats().accepted(), 1u);
    EXPECT_EQ(network->stats().rejected(), 2u);
    // Only the one accepted share adds its job difficulty to the hash total; rejected shares add
    // nothing.
    EXPECT_EQ(network->stats().hashes(), 1500000u);

    // The API summary adds results, algo and connection.
    SummaryCall call;
    network->onRequest(call);
    // The summary call is answered at once rather than being marked as new.
    EXPECT_EQ(call.isNew(), false);
    std::vector<std::string> keys;
    for (auto it = call.reply().MemberBegin(); it != call.reply().MemberEnd(); ++it) {
        keys.emplace_back(it->name.GetString());
    }
    // The Network adds exactly these three members, in this order, to the empty reply.
    EXPECT_EQ(keys, (std::vector<std::string>{ "results", "algo", "connection" }));
    EXPECT_STREQ(call.reply()["algo"].GetString(), "cn/r");
    // shares_total counts every submit, one accepted plus two rejected.
    EXPECT_EQ(call.reply()["results"]["shares_total"].GetUint64(), 3u);
    EXPECT_STREQ(call.reply()["connection"]["pool"].GetString(), name.c_str());

    network->execCommand('s');
    // One accepted share out of three total gives 33.3%.
    EXPECT_FALSE(logWith(" * accepted         1 (33.3%)").empty());

    // Losing the only pool pauses mining once; the client comes back by itself.
    pool.closeAll();
    ASSERT_TRUE(logged(" net      no active pools, stop mining"));
    EXPECT_EQ(core().pauses, 1);
    ASSERT_TRUE(waitFor([&] { return logWith("use pool").size() == 2 && core().jobs.size() == 2; }));
    EXPECT_EQ(logWith("no active pools").size(), 1u);
    // That loss, unlike the failover in the first test, counts as one failure.
    EXPECT_EQ(network->stats().failures(), 1u);
}


TEST_F(NetworkTest, PoolListChangeRebuildsTheStrategy)
{
    StratumTestPool a;
    StratumTestPool b;
    a.setHandler(loginHandler("a"));
    b.setHandler(loginHandler("b"));

    // The second pool is a closed port, so only a's job arrives.
    const uint16_t closed = closedPort();
    start(poolsJson({ a.port(), closed }));
    ASSERT_TRUE(waitFor([&] { return core().jobs.size() == 1; }));
    ASSERT_EQ(controller->listeners.size(), 1u);

    // Only the donation level differs: nothing happens.
    FakeController same(poolsJson({ a.port(), closed }, ",\"donate-level\":5"));
    // The lists are equal apart from donate-level, so the strategy is kept and mining is not
    // paused.
    network->onConfigChanged(same.config(), controller->config());
    EXPECT_TRUE(logWith("no active pools").empty());

    // No enabled pool: ignored.
    FakeController none("{\"pools\":[{\"url\":\"127.0.0.1:1\",\"enabled\":false}]}");
    // A list without an enabled pool is ignored, leaving the running strategy in place.
    network->onConfigChanged(none.config(), controller->config());
    EXPECT_TRUE(logWith("no active pools").empty());

    FakeController changed(poolsJson({ b.port() }));
    // A different pool list rebuilds the strategy: mining pauses once, the new list is logged
    // (POOL #1), b delivers its first job and a's connection is closed.
    network->onConfigChanged(changed.config(), controller->config());
    EXPECT_EQ(logWith("no active pools, stop mining").size(), 1u);
    EXPECT_EQ(core().pauses, 1);
    EXPECT_FALSE(logWith("POOL #1").empty());
    ASSERT_TRUE(waitFor([&] { return core().jobs.size() == 2; }));
    EXPECT_STREQ(core().jobs[1].id().data(), "b-0");
    ASSERT_TRUE(waitFor([&] { return a.openConnections() == 0; }));
}


namespace {

// Stands a plain StratumClient in for the switching-stratum client that the donation pools use, so
// they speak the classic login the test pool answers. TearDown clears this factory again.
IPoolClient *createSwitchingStand(const PoolEntry &, int id, IPoolClientListener *listener)
{
    return new StratumClient(id, "corvex-test/1.0", listener);
}


// A pool-initiated "job" message carrying a test job with the given id, for pushing to clients
// already logged in.
std::string jobPush(const std::string &id)
{
    return "{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + StratumTestPool::job(id, "09") + "}";
}

} // namespace


TEST_F(NetworkTest, DonationPeriodTakesOverAndHandsBack)
{
    test::TestCertificate cert;
    // The donation pool uses TLS, and pointing SSL_CERT_FILE at the test certificate lets the
    // client verify it.
    setenv("SSL_CERT_FILE", cert.certFile().c_str(), 1);

    StratumTestPool donationPool(cert);
    int donationSubmits = 0;
    donationPool.setHandler(loginHandler("don", "b88d0600", [&](StratumTestPool::Connection &conn, const std::string &line) {
        if (line.find("\"method\":\"submit\"") != std::string::npos) {
            ++donationSubmits;
            conn.send(StratumTestPool::result(line));
        }
    }));
    StratumTestPool user;
    user.setHandler(loginHandler("user"));

    PoolEntry::setClientFactory(PoolEntry::CLIENT_SWITCHING_STRATUM, createSwitchingStand);
    // The first donation pool is the TLS test pool; the second is a closed port, so only the first
    // can be used.
    DonationStrategy::setPools("127.0.0.1", donationPool.port(), "127.0.0.1", closedPort());
    // Shortened donation timings make a donation period start and finish within the test's waits.
    DonationStrategy::setTimings(1500, 400);

    start(poolsJson({ user.port() }));
    const std::string userName = "127.0.0.1:" + std::to_string(user.port());
    const std::string donName  = "127.0.0.1:" + std::to_string(donationPool.port());
    ASSERT_NE(network->donation(), nullptr);
    ASSERT_TRUE(waitFor([&] { return core().jobs.size() == 1; }));

    ASSERT_TRUE(logged(" net      dev donate started"));
    ASSERT_TRUE(waitFor([&] { return core().jobs.size() == 2; }));
    EXPECT_TRUE(core().donations[1]);
    EXPECT_STREQ(core().jobs[1].id().data(), "don-0");
    EXPECT_FALSE(logWith(" net      new job from " + donName + " diff 10000 algo cn/r").empty());
    // Moving to the donation pool logs its job but no "use pool" line.
    EXPECT_TRUE(logWith("use pool " + donName).empty());
    EXPECT_TRUE(network->donation()->isActive());

    // The donation login: the hashed user, the core's algorithms led by the user's, the user's job figures.
    const std::string login = donationPool.lines().at(0);
    EXPECT_NE(login.find("\"login\":\"46a31f1f917570aa8a60b2339f1a0469cbce2feb53c705746446981548845b3b\""),
              std::string::npos) << login;
    // The donation login carries the user's job difficulty and height, and no seed_hash.
    EXPECT_NE(login.find("\"algo\":[\"cn/r\",\"rx/0\"],\"diff\":10000,\"height\":0}"), std::string::npos) << login;
    EXPECT_EQ(login.find("seed_hash"), std::string::npos);

    // A user job during the period is neither logged nor mined.
    user.broadcast(jobPush("user-pushed"));
    // A job pushed by the user pool during donation is held back: it is neither logged nor passed
    // to the core.
    test::runLoopFor(200);
    EXPECT_EQ(core().jobs.size(), 2u);
    EXPECT_TRUE(logWith("user-pushed").empty());

    // A donation share goes to the donation pool; its line keeps the user totals.
    JobResult donated = JobResult(network->donation()->client()->job(), 5, std::vector<uint8_t>(32, 0).data());
    // Index 1 makes the Network route this result to the donation client rather than the user's
    // pool.
    donated.index     = 1;
    network->onJobResult(donated);
    ASSERT_TRUE(logged(" cpu      accepted (0/0) diff 10000 ("));
    EXPECT_EQ(donationSubmits, 1);
    // The donation share is logged with the user totals (0/0) and does not change the user's
    // accepted count.
    EXPECT_EQ(network->stats().accepted(), 0u);

    // The period ends: the user's current job is handed over again at once.
    ASSERT_TRUE(logged(" net      dev donate finished"));
    ASSERT_TRUE(waitFor([&] { return core().jobs.size() == 3; }));
    EXPECT_FALSE(core().donations[2]);
    // The job handed back is the one pushed during donation, so the user pool's latest job was
    // kept while it was held back.
    EXPECT_STREQ(core().jobs[2].id().data(), "user-pushed");
    EXPECT_EQ(logWith("new job from " + userName).size(), 2u);
    EXPECT_TRUE(logWith("no active pools").empty());

    // 3 to 4 s later the donation connection is closed.
    ASSERT_TRUE(waitFor([&] { return donationPool.openConnections() == 0; }, 6000));
    EXPECT_EQ(network->donation()->state(), DonationStrategy::STATE_IDLE);
    unsetenv("SSL_CERT_FILE");
}


TEST_F(NetworkTest, DonationThroughTheUsersProxy)
{
    StratumTestPool proxy;
    proxy.setHandler(loginHandler("proxy", "b88d0600", nullptr, "[\"connect\"]"));
    // These hostnames are never resolved: with the proxy's connect extension the donation login
    // goes through the user's pool and names donate.example:3333 as its target.
    DonationStrategy::setPools("donate.example", 443, "donate.example", 3333);
    DonationStrategy::setTimings(60000, 1500);   // the first period starts 0.75 to 2.25 s after start

    start(poolsJson({ proxy.port() }));
    ASSERT_TRUE(logged(" net      dev donate started"));

    // The second login on the same pool is the donation, told where to connect onwards.
    const auto lines = proxy.lines();
    // The first line is the user's login and the second the donation login on a second connection
    // to the same proxy.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"login\":\"46a31f1f917570aa8a60b2339f1a0469cbce2feb53c705746446981548845b3b\""),
              std::string::npos);
    EXPECT_NE(lines[1].find("\"url\":\"donate.example:3333\",\"algo\":[\"cn/r\",\"rx/0\"]"), std::string::npos)
        << lines[1];
    ASSERT_TRUE(waitFor([&] { return core().jobs.size() == 2; }));
    EXPECT_TRUE(core().donations[1]);
    // The active donation client is the proxy client.
    EXPECT_EQ(network->donation()->client(), network->donation()->proxy());
}


TEST_F(NetworkTest, DonationSettings)
{
    // At donate-level 5, 300000 ms of donating and 5700000 ms idle add up to a 6,000,000 ms cycle
    // of which 5% is donating. donate-over-proxy 0 turns off the proxy route.
    start(poolsJson({ closedPort() }, ",\"donate-level\":5,\"donate-over-proxy\":0"));
    DonationStrategy *donation = network->donation();
    ASSERT_NE(donation, nullptr);
    EXPECT_EQ(donation->donateTime(), 300000u);
    EXPECT_EQ(donation->idleTime(), 5700000u);
    EXPECT_EQ(donation->state(), DonationStrategy::STATE_IDLE);

    char a[65];
    char b[65];
    // The same wallet always gives the same id, and the donation strategy's user id and its pools'
    // user equal it.
    DonationStrategy::makeUserId("wallet", 6, a);
    DonationStrategy::makeUserId("wallet", 6, b);
    EXPECT_STREQ(a, b);
    EXPECT_STREQ(donation->userId(), a);

    const auto &pools = donation->pools();
    ASSERT_EQ(pools.size(), 2u);
    // The first donation pool uses TLS on 443 and the second plain TCP on 3333; the first runs in
    // auto mode with nicehash set.
    EXPECT_TRUE(pools[0].isTLS());
    EXPECT_EQ(pools[0].port(), 443);
    EXPECT_FALSE(pools[1].isTLS());
    EXPECT_EQ(pools[1].port(), 3333);
    EXPECT_EQ(pools[0].mode(), MODE_AUTO);
    EXPECT_TRUE(pools[0].isNicehash());
    EXPECT_STREQ(pools[0].user().data(), a);

    // Without the proxy mode the inner strategy is used even for a proxy pool.
    donation->setState(DonationStrategy::STATE_CONNECT);
    EXPECT_EQ(donation->proxy(), nullptr);
}


TEST_F(NetworkTest, JobLinesAndAlgorithmCheck)
{
    // Every client the Network creates from here on is a FakePoolClient, driven by hand with
    // login(), receive() and fail().
    test::FakePoolClient::install();
    start("{\"pools\":[{\"url\":\"pool.example:5555\",\"user\":\"w\"}]}");
    ASSERT_EQ(test::FakePoolClient::created().size(), 1u);
    test::FakePoolClient *client = test::FakePoolClient::created()[0];

    client->login();
    EXPECT_EQ(logWith("use pool").back(), " net      use pool pool.example:5555  127.0.0.9");

    struct Case { uint64_t diff; uint64_t height; const char *line; };
    // Difficulty is shortened with K or M only when it divides evenly: 1500000 gives 1500K, 999999
    // stays as it is, and 100000000 gives 100M. The height appears only when it is nonzero.
    const Case cases[] = {
        // The test blob's transaction count reads 17.
        { 1500000, 0, " net      new job from pool.example:5555 diff 1500K algo rx/0 (17 tx)" },
        { 999999, 0, " net      new job from pool.example:5555 diff 999999 algo rx/0 (17 tx)" },
        { 100000000, 3000000, " net      new job from pool.example:5555 diff 100M algo rx/0 height 3000000 (17 tx)" },
    };
    for (const auto &c : cases) {
        client->receive(test::makeJob("j", c.diff, "rx/0", c.height));
        EXPECT_EQ(logWith("new job").back(), c.line);
    }
    EXPECT_EQ(core().jobs.size(), 3u);

    // Algorithms the core cannot mine are refused; others are left as they are.
    bool ok = true;
    // onVerifyAlgorithm can only clear ok. Once cn/0 has cleared it, a check of rx/0 leaves it
    // false, and only after ok is reset to true does rx/0 keep it true.
    network->onVerifyAlgorithm(network->strategy(), client, Algorithm("cn/0"), &ok);
    EXPECT_FALSE(ok);
    network->onVerifyAlgorithm(network->strategy(), client, Algorithm("rx/0"), &ok);
    EXPECT_FALSE(ok);
    ok = true;
    network->onVerifyAlgorithm(network->strategy(), client, Algorithm("rx/0"), &ok);
    EXPECT_TRUE(ok);

    // Every close of the single pool pauses once.
    client->fail(1);
    client->fail(2);
    EXPECT_EQ(core().pauses, 1);
    client->login();
    client->fail(1);
    EXPECT_EQ(core().pauses, 2);
    EXPECT_EQ(logWith("no active pools, stop mining").size(), 2u);
}


TEST_F(NetworkTest, TlsPoolShowsVersionAndFingerprint)
{
    test::TestCertificate cert;
    setenv("SSL_CERT_FILE", cert.certFile().c_str(), 1);
    StratumTestPool pool(cert);
    pool.setHandler(loginHandler("tls"));

    // The stratum+ssl scheme makes this a TLS pool, and SSL_CERT_FILE lets it verify the test
    // certificate.
    start("{\"pools\":[{\"url\":\"stratum+ssl://127.0.0.1:" + std::to_string(pool.port()) + "\",\"user\":\"w\"}]}");
    ASSERT_TRUE(logged("use pool"));
    // TLSv1.3 fills the field that is empty for plain pools, between the name and the address.
    EXPECT_EQ(logWith("use pool").back(),
              " net      use pool 127.0.0.1:" + std::to_string(pool.port()) + " TLSv1.3 127.0.0.1");
    ASSERT_FALSE(logWith("fingerprint").empty());
    EXPECT_EQ(logWith("fingerprint").back(), " net      fingerprint (SHA-256): \"" + cert.fingerprint() + "\"");

    // The 'c' command prints the connection, including address, IP and TLS version.
    network->execCommand('c');
    EXPECT_FALSE(logWith(" * pool address     127.0.0.1:" + std::to_string(pool.port()) + " (127.0.0.1) TLSv1.3").empty());
    unsetenv("SSL_CERT_FILE");
}


TEST_F(NetworkTest, ProxyDonationFailingTwiceFallsBackToTheDonationPools)
{
    test::TestCertificate cert;
    setenv("SSL_CERT_FILE", cert.certFile().c_str(), 1);
    StratumTestPool donationPool(cert);
    donationPool.setHandler(loginHandler("don"));

    // The user's proxy offers the connect extension but drops every donation login.
    StratumTestPool proxy;
    const auto userLogin = loginHandler("proxy", "b88d0600", nullptr, "[\"connect\"]");
    // Donation logins carry a "url" field, as shown in the proxy test, so the proxy closes those
    // connections and answers only the user's login.
    proxy.setHandler([&](StratumTestPool::Connection &conn, const std::string &line) {
        if (line.find("\"url\"") != std::string::npos) {
            conn.close();
            return;
        }
        userLogin(conn, line);
    });

    PoolEntry::setClientFactory(PoolEntry::CLIENT_SWITCHING_STRATUM, createSwitchingStand);
    DonationStrategy::setPools("127.0.0.1", donationPool.port(), "127.0.0.1", closedPort());
    DonationStrategy::setTimings(60000, 1500);

    start(poolsJson({ proxy.port() }));
    ASSERT_TRUE(logged(" net      dev donate started", 15000));
    // After two failed donation attempts through the proxy the strategy drops the proxy client and
    // uses the TLS donation pool directly, with one connection.
    EXPECT_EQ(proxy.connections(), 3);     // the user's, then two donation attempts
    EXPECT_EQ(network->donation()->proxy(), nullptr);
    EXPECT_EQ(donationPool.connections(), 1);
    ASSERT_TRUE(waitFor([&] { return core().jobs.size() == 2; }));
    EXPECT_STREQ(core().jobs[1].id().data(), "don-0");
    unsetenv("SSL_CERT_FILE");
}


TEST_F(NetworkTest, BenchmarkRunLogsNoPoolLines)
{
    test::FakePoolClient::install();
    start("{\"pools\":[{\"url\":\"pool.example:5555\",\"user\":\"w\"}]}");

    test::FakePoolClient bench(0, nullptr);
    // A pool entry built from empty benchmark options marks this client as a benchmark.
    bench.setPool(PoolEntry(std::shared_ptr<BenchmarkOptions>()));
    network->onActive(network->strategy(), &bench);

    // The size function is set only for this one job and cleared at once, since it is a static
    // that later tests would otherwise see.
    Network::setBenchmarkSizeFunction([]() -> uint64_t { return 1000000; });
    network->onJob(network->strategy(), &bench, test::makeJob("b", 1), rapidjson::Value());
    Network::setBenchmarkSizeFunction(nullptr);

    // Benchmark runs log neither "use pool" nor job lines, yet the job still reaches the core.
    EXPECT_TRUE(logWith("use ").empty());
    EXPECT_TRUE(logWith("new job").empty());
    EXPECT_EQ(core().jobs.size(), 1u);
}
