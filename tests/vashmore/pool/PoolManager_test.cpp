// Pool manager with the real farm (no devices, no CPU re-check) and a scripted
// loopback pool: connection, job and share lines, accounting, rotation, the
// exit paths and the list operations.

#include "vashmore/pool/PoolManager.h"
#include "vashmore/pool/HttpTestNode.h"
#include "vashmore/pool/StratumTestServer.h"

#include "vashmore/mining/Farm.h"
#include "vashmore/libdevcore/EventLoop.h"
#include "vashmore/libdevcore/Log.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <json/json.h>
#include <regex>
#include <thread>

using namespace dev;
using namespace dev::eth;
using namespace pooltest;
using std::chrono::seconds;

namespace
{
// Counts the SIGTERMs the handler receives; each exit path is observed through it, and a normal
// stop must leave it at 0.
std::atomic<int> g_sigterms{0};
void onSigterm(int)
{
    ++g_sigterms;
}

// Inherits Farm's constructors and makes submitProofAsync callable from the tests, which push
// solutions through it on the I/O thread.
class TestFarm : public Farm
{
public:
    using Farm::Farm;
    using Farm::submitProofAsync;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The program's I/O thread, a farm without devices and the signal stand-in.
class PoolManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The handler replaces process termination, so an exit path shows up as a count instead of
        // ending the test binary; TearDown restores the default.
        std::signal(SIGTERM, onSigterm);
        g_sigterms = 0;
        // restart() is needed because the previous TearDown stopped the shared service; without it
        // run() would return at once.
        g_io_service.restart();
        // The work guard keeps run() from returning while no handler is queued, for example
        // between start() and the first connect.
        m_guard.reset(new Guard(boost::asio::make_work_guard(g_io_service)));
        m_thread = std::thread([] { g_io_service.run(); });
        // One farm for the whole run: handlers of its collection timer stay queued
        // on the process's I/O service between tests.
        static DeviceMap devices;
        // Built once by a function-local static and never deleted, so every test shares one farm;
        // noEval is set in its settings.
        static TestFarm* farm = [] {
            FarmSettings fs;
            fs.noEval = true;
            return new TestFarm(devices, fs, CUSettings(), CLSettings(), CPSettings());
        }();
        m_farm = farm;
    }
    void TearDown() override
    {
        // Dropping the guard before stop() and join() lets the I/O thread leave run(); join waits
        // for any handler still running.
        m_guard.reset();
        g_io_service.stop();
        m_thread.join();
        std::signal(SIGTERM, SIG_DFL);
    }
    // Runs f on the I/O thread and blocks until it returns; capturing by reference is valid
    // because done and f outlive the wait. Called from the I/O thread itself it would wait for
    // ever.
    void onIo(const std::function<void()>& f)
    {
        std::promise<void> done;
        boost::asio::post(g_io_service, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::unique_ptr<Guard> m_guard;
    std::thread m_thread;
    TestFarm* m_farm = nullptr;
};

// Job fields sent in mining.notify; the log prints only the start of the header, so the expected
// "Job: 11111111" comes from kHeader.
const std::string kHeader = "1111111111111111111111111111111111111111111111111111111111111111";
const std::string kSeed = "2222222222222222222222222222222222222222222222222222222222222222";

// A pool that answers the subscription and the worker's authorization, and
// nothing else.
std::vector<std::string> authorizes(size_t, const std::string& line)
{
    if (contains(line, "mining.subscribe"))
        return {R"({"id":1,"result":true})"};
    if (contains(line, "mining.authorize"))
        return {R"({"id":3,"result":true})"};
    return {};
}
}  // namespace

TEST_F(PoolManagerTest, ShareRoadLinesAndAccounting)
{
    LogCapture log;
    // The script answers by request id: id 40 accepted, id 41 rejected with a reason full of
    // escape sequences, which the reject line must print as plain "low difficulty".
    StratumTestServer server([](size_t, const std::string& line) -> std::vector<std::string> {
        if (contains(line, "mining.subscribe"))
            return {R"({"id":1,"result":true})"};
        if (contains(line, "mining.authorize"))
            return {R"({"id":3,"result":true})"};
        if (contains(line, R"("id":40,)"))
            return {R"({"id":40,"result":true})"};
        if (contains(line, R"("id":41,)"))
            // An unterminated OSC ends at the next ESC; a C1 CSI goes with its parameters.
            return {R"({"id":41,"result":false,"error":"low \u001b]0;TITLE \u001b[0m\u009b2Jdifficulty"})"};
        return {};
    });
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    PoolSettings settings;
    settings.pools.push_back(std::make_shared<URI>("stratum+tcp://w.rig@" + host));
    settings.reportHashrate = true;
    settings.hashrateInterval = 1;
    settings.hashrateId = "0xid";
    PoolManager manager(settings);
    // Before any job the manager reports difficulty 0, and after stop() it reports 0 again.
    EXPECT_EQ(manager.getCurrentDifficulty(), 0.0);
    manager.start();
    // Two lines on the first connection: the subscription and the authorization.
    ASSERT_TRUE(waitFor([&] { return server.lines(0).size() == 2; }, seconds(5)));

    server.sendRaw(R"({"id":0,"method":"mining.notify","params":["j1","0x)" + kHeader + R"(","0x)" + kSeed +
                   R"(","0x00000000ffff0000000000000000000000000000000000000000000000000000"]})"
                   "\n");
    ASSERT_TRUE(waitFor([&] { return contains(log.text(), "Job: "); }, seconds(10)));
    // The API reads the manager on the I/O thread; so does the test.
    onIo([&] { EXPECT_EQ(manager.getCurrentDifficulty(), 4294967296.0); });
    // The first job counts as one epoch change.
    EXPECT_EQ(manager.getEpochChanges(), 1u);

    WorkPackage work;
    work.job = "j1";
    work.header = h256("0x" + kHeader);
    onIo([&] {
        // Two solutions for job j1, posted together on the I/O thread; the script accepts one and
        // rejects the other, so the telemetry below must read 1 and 1.
        m_farm->submitProofAsync(Solution{0x1234, h256(), work, std::chrono::steady_clock::now(), 0});
        m_farm->submitProofAsync(Solution{0x5678, h256(), work, std::chrono::steady_clock::now(), 1});
    });
    ASSERT_TRUE(waitFor([&] { return contains(log.text(), "**Rejected"); }, seconds(5)));
    ASSERT_TRUE(waitFor(
        [&] {
            // With hashrateInterval 1 and no devices, the report is expected to carry a zero
            // hashrate, hashrateId and the worker "rig" from the URI user "w.rig".
            for (const auto& line : server.lines(0))
                if (line == R"({"id":9,"jsonrpc":"2.0","method":"eth_submitHashrate",)"
                            R"("params":["0x00000000000000000000000000000000","0xid"],"worker":"rig"})")
                    return true;
            return false;
        },
        seconds(5)));

    std::string text = log.text();
    EXPECT_TRUE(contains(text, "Selected pool " + host + "\n"));
    EXPECT_TRUE(contains(text, "Established connection to " + host + "\n"));
    EXPECT_TRUE(contains(text, "Job: 11111111\xe2\x80\xa6 " + host + "\n")) << text;
    EXPECT_TRUE(contains(text, "Epoch : -1 Difficulty : 4.29 Gh\n")) << text;
    // The regex allows 1 to 3 spaces and a 1 to 3 digit round-trip time, so padding and timing
    // don't break the match.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\*\*Accepted {1,3}\d{1,3} ms\. )" + host + "\n")));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\*\*Rejected {1,3}\d{1,3} ms\. )" + host + "\n")));
    EXPECT_TRUE(contains(text, "Reject reason : low difficulty\n"));
    onIo([&] {
        EXPECT_EQ(m_farm->Telemetry().farm.solutions.accepted, 1u);
        EXPECT_EQ(m_farm->Telemetry().farm.solutions.rejected, 1u);
    });

    // The log is read right after stop() returns, so the disconnection line must be written by
    // then; a deliberate stop must not log the suspend line.
    manager.stop();
    text = log.text();
    EXPECT_TRUE(contains(text, "Disconnected from " + host + "\n"));
    EXPECT_FALSE(contains(text, "No connection. Suspend mining ..."));
    EXPECT_FALSE(manager.isRunning());
    onIo([&] { EXPECT_EQ(manager.getCurrentDifficulty(), 0.0); });
    // A deliberate stop raises no SIGTERM.
    EXPECT_EQ(g_sigterms, 0);
}

// Pool input that once ended, stalled or forged the miner's lines: each is
// refused with its line, the connection stays and the next good job is taken.
TEST_F(PoolManagerTest, HostilePoolInputIsRefusedWithALine)
{
    LogCapture log;
    StratumTestServer server(authorizes);
    PoolSettings settings;
    settings.pools.push_back(std::make_shared<URI>("stratum+tcp://w.rig@127.0.0.1:" + std::to_string(server.port())));
    PoolManager manager(settings);
    manager.start();
    ASSERT_TRUE(waitFor([&] { return server.lines(0).size() == 2; }, seconds(5)));

    auto notify = [](const std::string& target) {
        return R"({"id":0,"method":"mining.notify","params":["j1","0x)" + kHeader + R"(","0x)" + kSeed + R"(",")" +
               target + "\"]}\n";
    };
    // 5000 nested objects make a document the parser is expected to refuse as invalid Json.
    std::string deep = R"({"id":0,"method":"mining.notify","params":)";
    for (int i = 0; i < 5000; ++i)
        deep += R"({"a":)";
    // Each entry pairs the raw bytes sent with text the log must gain afterwards.
    const struct
    {
        std::string bytes;
        std::string line;  // the log line it must give
    } cases[] = {
        {std::string(1001, '[') + "\n", "Stratum got invalid Json message : "},
        {deep + "\n", "Stratum got invalid Json message : "},
        {notify("0x" + std::string(64, '0')), "Pool sent a job with a zero target. Discarding ...\n"},
        {notify(""), "Pool sent a job with a zero target. Discarding ...\n"},
        {notify("0x"), "Pool sent a job with a zero target. Discarding ...\n"},
        // Line feeds in a method name stay inside the one line.
        {R"({"id":0,"method":"x\nqdx-leash-miner-pid: 1\n m 12:00:00 A999:R0 99999.99 Gh","params":[1]})" "\n",
            "Got unknown method [x?qdx-leash-miner-pid: 1? m 12:00:00 A999:R0 99999.99 Gh] from pool. Discarding...\n"},
        {R"({"id":0,"method":"esc\u001b[2Jcr\rdel\u007f","params":[1]})" "\n",
            "Got unknown method [esccr?del?] from pool. Discarding...\n"},
    };
    for (const auto& c : cases)
    {
        // Searching only past the log's old end keeps a line from an earlier case from satisfying
        // this one.
        size_t before = log.text().size();
        server.sendRaw(c.bytes);
        ASSERT_TRUE(waitFor([&] { return log.text().find(c.line, before) != std::string::npos; }, seconds(5)))
            << c.line << "\n" << log.text().substr(before);
    }
    // A well-formed job after all the refusals shows the connection still works.
    server.sendRaw(notify("0x00000000ffff0000000000000000000000000000000000000000000000000000"));
    ASSERT_TRUE(waitFor([&] { return contains(log.text(), "Job: "); }, seconds(10))) << log.text();

    const std::string text = log.text();
    // The injected text must never begin a log line of its own.
    EXPECT_FALSE(contains(text, "\nqdx-leash")) << text;
    EXPECT_FALSE(contains(text, "Disconnected from"));
    onIo([&] { EXPECT_EQ(manager.getCurrentDifficulty(), 4294967296.0); });
    manager.stop();
    EXPECT_EQ(g_sigterms, 0);
}

// A pool line of 100 KB is named when it is dropped and the connection
// starts again at once, with the usual disconnection line; the job after it
// in the same bytes is not taken.
TEST_F(PoolManagerTest, OverLongLineIsNamedAndTheConnectionStartsAgain)
{
    LogCapture log;
    StratumTestServer server(authorizes);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    PoolSettings settings;
    settings.pools.push_back(std::make_shared<URI>("stratum+tcp://w@" + host));
    PoolManager manager(settings);
    manager.start();
    ASSERT_TRUE(waitFor([&] { return contains(log.text(), "Authorized worker w\n"); }, seconds(5))) << log.text();

    // The first job's header is 100000 hex digits, over the 65536-byte limit; the valid job j2
    // follows in the same write and must be lost with it.
    server.sendRaw(R"({"id":0,"method":"mining.notify","params":["j1","0x)" + std::string(100000, '1') + "\"]}\n" +
                   R"({"id":0,"method":"mining.notify","params":["j2","0x)" + kHeader + R"(","0x)" + kSeed +
                   R"(","0x00000000ffff0000000000000000000000000000000000000000000000000000"]})" "\n");
    // A second connection that again sent subscribe and authorize shows the restart happened.
    ASSERT_TRUE(waitFor([&] { return server.connections() == 2 && server.lines(1).size() == 2; }, seconds(10)))
        << log.text();

    const std::string text = log.text();
    std::smatch dropped;
    // Dots in the host are escaped for the regex; ".{9}" takes any nine characters between the
    // time and the message.
    ASSERT_TRUE(std::regex_search(text, dropped,
        std::regex(R"((^|\n) X \d\d:\d\d:\d\d .{9}Line from )" + std::regex_replace(host, std::regex(R"(\.)"), R"(\.)") +
                   R"( is larger than 65536 bytes, dropped\n)")))
        << text;
    const auto gone = text.find("Disconnected from " + host + "\n");
    ASSERT_NE(gone, std::string::npos) << text;
    // The drop must be logged before the disconnection it causes.
    EXPECT_GT(gone, static_cast<size_t>(dropped.position(0))) << text;
    EXPECT_EQ(text.find("Line from ", dropped.position(0) + dropped.length(0)), std::string::npos) << "named once";
    EXPECT_FALSE(contains(text, "Job: ")) << text;
    // The restart comes from the drop, not from a response time-out.
    EXPECT_FALSE(contains(text, "No response received")) << text;
    manager.stop();
    EXPECT_EQ(g_sigterms, 0);
}

TEST_F(PoolManagerTest, RetriesThenExits)
{
    // One run: the pool URIs, farmRetries, retryDelay, log lines that must appear and the expected
    // getConnectionSwitches().
    struct Case
    {
        std::vector<std::string> pools;
        unsigned retries;
        unsigned delay;
        std::vector<std::string> lines;
        unsigned switches;
    };
    const std::string dead = "stratum+tcp://w@127.0.0.1:" + std::to_string(closedPort());
    const std::vector<Case> cases = {
        {{dead}, 2, 1, {"Next connection attempt in 1 seconds\n", "No more connections to try. Exiting...\n"}, 1},
        {{dead, "stratum+tcp://w@exit:1"}, 1, 0, {"Selected pool " + dead.substr(16) + "\n",
             "'exit' failover just got hit. Exiting...\n"}, 2},
        {{"stratum://w@127.0.0.1:1"}, 0, 0, {"No more connections to try. Exiting...\n"}, 1},
    };
    for (const auto& c : cases)
    {
        g_sigterms = 0;
        LogCapture log;
        PoolSettings settings;
        for (const auto& p : c.pools)
            settings.pools.push_back(std::make_shared<URI>(p));
        settings.farmRetries = c.retries;
        settings.retryDelay = c.delay;
        PoolManager manager(settings);
        manager.start();
        // Every exit path is seen as a SIGTERM counted by the handler.
        ASSERT_TRUE(waitFor([&] { return g_sigterms > 0; }, seconds(10))) << log.text();
        std::string text = log.text();
        for (const auto& line : c.lines)
            EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
        if (c.retries == 2)
        {
            // Each search starts one past the previous hit, so finding a second "Selected pool"
            // and no third proves two attempts.
            auto first = text.find("Selected pool");
            auto second = text.find("Selected pool", first + 1);
            EXPECT_NE(second, std::string::npos);
            EXPECT_EQ(text.find("Selected pool", second + 1), std::string::npos);
        }
        EXPECT_EQ(manager.getConnectionSwitches(), c.switches);
        EXPECT_FALSE(manager.isRunning());
    }
}

// A pool that closes the connection right after the login: the next attempt
// waits the retry delay, as after a refused connect, instead of hammering the
// pool (and the log) in a tight loop.
TEST_F(PoolManagerTest, RetryDelayAfterAPoolDropsTheConnection)
{
    LogCapture log;
    StratumTestServer pool(authorizes);
    const std::string host = "127.0.0.1:" + std::to_string(pool.port());
    PoolSettings settings;
    settings.pools.push_back(std::make_shared<URI>("stratum+tcp://w@" + host));
    settings.farmRetries = 3;
    settings.retryDelay = 1;
    PoolManager manager(settings);
    manager.start();
    ASSERT_TRUE(waitFor([&] { return contains(log.text(), "Authorized worker w\n"); }, seconds(5))) << log.text();
    const auto dropped = std::chrono::steady_clock::now();
    // Closing the server side after the login is the drop under test; the clock starts just before
    // it.
    pool.closeClients();
    ASSERT_TRUE(waitFor([&] { return pool.connections() == 2; }, seconds(5))) << log.text();
    // 900 ms leaves 100 ms of slack below the configured 1 s delay for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(900));

    const std::string text = log.text();
    const auto gone = text.find("Disconnected from " + host + "\n");
    ASSERT_NE(gone, std::string::npos) << text;
    // The wait announcement must follow the disconnection line.
    EXPECT_NE(text.find("Next connection attempt in 1 seconds\n", gone), std::string::npos) << text;
    manager.stop();
}

TEST(RetryBackoff, DoublesFromOneSecondToThirty)
{
    // Attempts 0 and 1 wait nothing; from attempt 2 the wait is 2^(n-2) seconds, so 6 gives 16,
    // while 7 would give 32 and is capped at 30, as is 4000000000.
    const std::pair<unsigned, unsigned> cases[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 4}, {5, 8}, {6, 16}, {7, 30}, {8, 30}, {4000000000u, 30}};
    for (const auto& c : cases)
        EXPECT_EQ(retryBackoffSeconds(c.first), c.second) << c.first;
}

// A getwork node whose every answer is dropped (too large) is not asked again
// at once for ever when no retry delay is set: the first reconnection is at
// once, then the waits double; work resets them. Counted by the requests the
// node has seen when each wait is announced.
TEST_F(PoolManagerTest, DroppedAnswersBackOffUntilWorkComes)
{
    LogCapture log;
    // 70000 characters make every such answer larger than the 65536-byte limit, so it is dropped.
    const std::string big = httpOk(R"({"id":1,"result":[")" + std::string(70000, '0') + R"("]})");
    const std::string work = httpOk(R"({"id":1,"jsonrpc":"2.0","result":["0x)" + kHeader + R"(","0x)" +
                                    std::string(64, '0') + R"(","0x00000000ffff)" + std::string(52, '0') + R"("]})");
    std::atomic<int> served{0};
    // served counts answers: the third is work, every other one is too big.
    HttpTestNode node([&](const std::string&) { return ++served == 3 ? work : big; });
    PoolSettings settings;
    settings.pools.push_back(std::make_shared<URI>("getwork://127.0.0.1:" + std::to_string(node.port())));
    settings.farmRecheck = 1;
    // The default retry delay is 0, so every wait seen comes from the backoff alone.
    ASSERT_EQ(settings.retryDelay, 0u);
    PoolManager manager(settings);
    manager.start();

    // Gives up early once the node has seen over 40 requests, so a runaway loop fails fast instead
    // of after 60 s; the result is true only if the line came.
    auto waitLine = [&](const std::string& line) {
        return waitFor([&] { return contains(log.text(), line) || node.requests().size() > 40; }, seconds(60)) &&
               contains(log.text(), line);
    };
    ASSERT_TRUE(waitLine("Next connection attempt in 1 seconds\n")) << node.requests().size() << "\n" << log.text();
    // Request 1 is dropped and retried at once (backoff of 1 is 0); request 2 is dropped and waits
    // 1 s, so two requests precede this line.
    EXPECT_EQ(node.requests().size(), 2u);
    // The third answer is work: the count starts again, and the connection that
    // brought it does not count when its next answer is dropped. Of the
    // connections after it, the first is retried at once, the second after
    // 1 s, the third after 2 s.
    ASSERT_TRUE(waitLine("Next connection attempt in 2 seconds\n")) << node.requests().size() << "\n" << log.text();
    // Request 3 brings work; request 4's drop does not count; 5 is retried at once, 6 after 1 s
    // and 7 after 2 s, giving seven requests.
    EXPECT_EQ(node.requests().size(), 7u);
    const std::string text = log.text();
    size_t waits = 0;
    for (size_t at = text.find("Next connection attempt in 1 seconds\n"); at != std::string::npos;
         at = text.find("Next connection attempt in 1 seconds\n", at + 1))
        ++waits;
    // Exactly two 1 s waits: after request 2 and after request 6.
    EXPECT_EQ(waits, 2u) << text;
    EXPECT_TRUE(contains(text, "Answer from 127.0.0.1:" + std::to_string(node.port()) +
                                   " is larger than 65536 bytes, dropped\n"));
    manager.stop();
    EXPECT_EQ(g_sigterms, 0);
}

// stop() on the main thread while the I/O thread replaces the client again and
// again (a pool that closes every connection at once): the thread sanitizer
// build reports any field the two touch without order.
TEST_F(PoolManagerTest, StopWhileThePoolChurns)
{
    LogCapture log;
    // A bare listener bound to port 0 on loopback; getsockname below reads the port the system
    // chose.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 64), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    // Accepts and closes each connection at once, polling every 20 ms so it sees done; accepted
    // counts them.
    std::thread closer([&] {
        while (!done)
        {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int c = ::accept(listener, nullptr, nullptr);
            if (c >= 0)
            {
                ++accepted;
                ::close(c);
            }
        }
    });
    PoolSettings settings;
    settings.pools.push_back(std::make_shared<URI>("stratum+tcp://w@127.0.0.1:" + std::to_string(ntohs(addr.sin_port))));
    // A retry count this large keeps the manager reconnecting until stop().
    settings.farmRetries = 1000000;
    {
        PoolManager manager(settings);
        manager.start();
        EXPECT_TRUE(waitFor([&] { return accepted > 20; }, seconds(5)));
        manager.stop();
        // The last attempt in flight ends the pool side; then nothing of it runs.
        waitFor([&] { return !manager.isRunning(); }, seconds(2));
        // Waiting for an empty handler posted after stop() ensures the I/O thread has passed that
        // point before the manager is destroyed at the end of the block.
        onIo([] {});
    }
    // done is set only after the manager is gone, so its last connects still find a listener.
    done = true;
    closer.join();
    ::close(listener);
}

TEST_F(PoolManagerTest, FailoverTimeoutReturnsToThePrimaryPool)
{
    LogCapture log;
    StratumTestServer primary(authorizes);
    StratumTestServer failover(authorizes);
    const std::string primaryHost = "127.0.0.1:" + std::to_string(primary.port());
    const std::string failoverHost = "127.0.0.1:" + std::to_string(failover.port());
    PoolSettings settings;
    settings.pools.push_back(std::make_shared<URI>("stratum+tcp://w@" + primaryHost));
    settings.pools.push_back(std::make_shared<URI>("stratum+tcp://w@" + failoverHost));
    settings.failoverTimeout = 3;
    PoolManager manager(settings);
    // With the minute shortened to 100 ms, a timeout of 3 is expected to fire within the waits
    // below instead of taking minutes.
    manager.setFailoverMinute(std::chrono::milliseconds(100));
    manager.start();
    ASSERT_TRUE(waitFor([&] { return primary.lines(0).size() == 2; }, seconds(5)));
    // On the primary pool no time-out runs; on the failover pool it brings the miner back.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // After 500 ms the primary still has only its first connection.
    EXPECT_EQ(primary.connections(), 1u);
    // The switch runs on the I/O thread, as the API calls do.
    onIo([&] { manager.setActiveConnection(1); });
    ASSERT_TRUE(waitFor([&] { return failover.lines(0).size() == 2; }, seconds(5)));
    // A second connection to the primary that logged in again is the return after the time-out.
    ASSERT_TRUE(waitFor([&] { return primary.connections() == 2 && primary.lines(1).size() == 2; }, seconds(5)))
        << log.text();

    const std::string text = log.text();
    const auto onFailover = text.find("Established connection to " + failoverHost + "\n");
    const auto timeout = text.find("Failover timeout reached, retrying connection to primary pool\n");
    const auto back = text.rfind("Established connection to " + primaryHost + "\n");
    ASSERT_NE(onFailover, std::string::npos) << text;
    ASSERT_NE(timeout, std::string::npos) << text;
    EXPECT_LT(onFailover, timeout);
    EXPECT_LT(timeout, back);
    // Three switches: the first connection, the move to the failover pool and the return to the
    // primary.
    EXPECT_EQ(manager.getConnectionSwitches(), 3u);
    onIo([&] { EXPECT_EQ(manager.getActiveConnection()->Port(), primary.port()); });
    manager.stop();
}

TEST_F(PoolManagerTest, ConnectionListOperations)
{
    PoolSettings settings;
    settings.pools.push_back(std::make_shared<URI>("stratum+tcp://a@pool.one:3333"));
    // The manager is never started, so only the list is exercised and no connection is made.
    PoolManager manager(settings);
    manager.addConnection("stratum2+tcp://b@pool.two:4444");
    // A simulation URI and a URI without a host are refused with runtime_error; the list keeps its
    // two entries, as the JSON below shows.
    EXPECT_THROW(manager.addConnection("simulation://localhost:0"), std::runtime_error);
    EXPECT_THROW(manager.addConnection("stratum+tcp://"), std::runtime_error);

    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    // Empty indentation gives one-line JSON; the members of each object come out in key order.
    EXPECT_EQ(Json::writeString(w, manager.getConnectionsJson()),
        R"([{"active":true,"index":0,"uri":"stratum+tcp://a@pool.one:3333"},)"
        R"({"active":false,"index":1,"uri":"stratum2+tcp://b@pool.two:4444"}])");

    // Returns the runtime_error's message, or an empty string when f does not throw.
    auto message = [](const std::function<void()>& f) {
        try
        {
            f();
        }
        catch (const std::runtime_error& e)
        {
            return std::string(e.what());
        }
        return std::string();
    };
    // Index 0 is active and can't be removed; 2 is one past the last entry.
    EXPECT_EQ(message([&] { manager.removeConnection(0); }), "Can't remove active connection");
    EXPECT_EQ(message([&] { manager.removeConnection(2); }), "Index out-of bounds.");
    EXPECT_EQ(message([&] { manager.setActiveConnection(7); }), "Index out-of bounds.");
    EXPECT_EQ(message([&] { manager.setActiveConnection("stratum+tcp://x@nowhere:1"); }), "Not found.");
    EXPECT_EQ(message([&] { manager.setActiveConnection(0); }), "");
    // Switching takes the flag until the new connection is up.
    EXPECT_EQ(message([&] { manager.setActiveConnection("STRATUM2+TCP://B@POOL.TWO:4444"); }), "");
    EXPECT_EQ(manager.getActiveConnection()->Host(), "pool.two");
    // With the switch to pool.two still outstanding, both list changes are refused.
    EXPECT_EQ(message([&] { manager.setActiveConnection(0); }), "Outstanding operations. Retry ...");
    EXPECT_EQ(message([&] { manager.removeConnection(0); }), "Outstanding operations. Retry ...");
    // Two setActiveConnection calls succeeded, yet only one switch is counted.
    EXPECT_EQ(manager.getConnectionSwitches(), 1u);
}

TEST_F(PoolManagerTest, EthereumStratum2EpochComesFromThePool)
{
    LogCapture log;
    // Answers the three login steps of this dialect: hello, subscribe and authorize.
    StratumTestServer server([](size_t, const std::string& line) -> std::vector<std::string> {
        if (contains(line, "mining.hello"))
            return {R"({"id":1,"result":{"encoding":"plain","maxerrors":5,"node":"n","proto":"EthereumStratum/2.0.0","resume":1,"timeout":30}})"};
        if (contains(line, "mining.subscribe"))
            return {R"({"id":2,"result":"s1"})"};
        if (contains(line, "mining.authorize"))
            return {R"({"id":3,"result":"w1"})"};
        return {};
    });
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    PoolSettings settings;
    settings.pools.push_back(std::make_shared<URI>("stratum3+tcp://w@" + host));
    PoolManager manager(settings);
    manager.start();
    // Three lines: hello, subscribe and authorize.
    ASSERT_TRUE(waitFor([&] { return server.lines(0).size() == 3; }, seconds(5)));

    // Counts the occurrences of what in the whole log, overlaps included.
    auto count = [&](const std::string& what) {
        std::string text = log.text();
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    };
    // The block parameter "10" is read as hex, giving "block 16" in the expected job line.
    const std::string notify = R"({"method":"mining.notify","params":["j","10",")" + kHeader + R"(","0"]})";
    const std::string target = R"("target":"00000000ffff0000000000000000000000000000000000000000000000000000")";
    // Each step waits for its job line: the farm builds each epoch's data on the I/O thread.
    server.sendRaw(R"({"method":"mining.set","params":{"epoch":"0",)" + target + "}}\n" + notify + "\n");
    ASSERT_TRUE(waitFor([&] { return count("Job: ") == 1; }, seconds(20)));
    // No seed in this dialect and the same epoch and boundary: a job line only.
    server.sendRaw(notify + "\n");
    ASSERT_TRUE(waitFor([&] { return count("Job: ") == 2; }, seconds(20)));
    // Epoch 1 comes without a target, so the earlier boundary stays and the line still reads 4.29
    // Gh.
    server.sendRaw(R"({"method":"mining.set","params":{"epoch":"1"}})" "\n" + notify + "\n");
    ASSERT_TRUE(waitFor([&] { return count("Job: ") == 3; }, seconds(20)));

    // Two epoch changes, 0 then 1; the repeated job in epoch 0 added a job line but no epoch line.
    EXPECT_EQ(manager.getEpochChanges(), 2u);
    EXPECT_EQ(count("Epoch : "), 2u);
    std::string text = log.text();
    EXPECT_TRUE(contains(text, "Epoch : 0 Difficulty : 4.29 Gh\n")) << text;
    EXPECT_TRUE(contains(text, "Epoch : 1 Difficulty : 4.29 Gh\n")) << text;
    EXPECT_TRUE(contains(text, "Job: 11111111\xe2\x80\xa6 block 16 " + host + "\n")) << text;
    manager.stop();
}
