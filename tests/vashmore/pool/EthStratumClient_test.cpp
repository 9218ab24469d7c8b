// Stratum transport: failed addresses and names, time-outs, disconnection, TLS
// against a real `openssl s_server` with a self-signed certificate.

#include "vashmore/pool/ClientHarness.h"
#include "vashmore/pool/StratumTestServer.h"

#include "vashmore/libdevcore/TlsOptions.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace pooltest;
using std::chrono::seconds;

namespace
{
// Plain substring test on log text and on lines the server received.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The directory name includes the process id, so concurrent runs of the suite don't share
// certificate files.
std::string tempDir(const std::string& name)
{
    return std::string(QS_BINARY_DIR) + "/tmp-vashmore-pool/" + name + "-" + std::to_string(::getpid());
}

// The exact first line a client sends to a stratum+tcp pool.
const char* kSubscribe = R"({"id":1,"jsonrpc":"2.0","method":"mining.subscribe","params":[]})";
}  // namespace

TEST(StratumConnection, RefusedAddressEndsTheCycle)
{
    LogCapture log;
    // A port with nothing listening, so the connect is refused at once.
    uint16_t port = closedPort();
    ClientHarness h("stratum+tcp://w@127.0.0.1:" + std::to_string(port));
    h.connect();
    // One disconnection marks the end of the attempt, after the only address has failed.
    ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(5)));
    std::string text = log.text();
    EXPECT_TRUE(contains(text, "Error  127.0.0.1:" + std::to_string(port) + " [ Connection refused ]\n")) << text;
    EXPECT_TRUE(contains(text, "No more IP addresses to try for host: 127.0.0.1\n"));
    // A refused address doesn't make the URI unrecoverable and doesn't record it as responding.
    EXPECT_FALSE(h.uri->IsUnrecoverable());
    EXPECT_FALSE(h.uri->Responds());
}

TEST(StratumConnection, UnresolvableHost)
{
    LogCapture log;
    // The .invalid top-level name is reserved for names that must not resolve; the 20-second wait
    // allows for a slow resolver.
    ClientHarness h("stratum+tcp://w@no-such-host.invalid:3333");
    h.connect();
    ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(20)));
    std::string text = log.text();
    auto pos = text.find("Could not resolve host no-such-host.invalid, ");
    ASSERT_NE(pos, std::string::npos) << text;
    // A search that starts just after the first match finds nothing, so the message is logged only
    // once.
    EXPECT_EQ(text.find("Could not resolve host", pos + 1), std::string::npos);
}

TEST(StratumConnection, ResolvedNameConnects)
{
    StratumTestServer server;
    // The name localhost must be resolved first; the endpoint below shows the numeric address that
    // was reached.
    ClientHarness h("stratum+tcp://w@localhost:" + std::to_string(server.port()));
    h.connect();
    ASSERT_TRUE(waitFor([&] { return !server.lines(0).empty(); }, seconds(5)));
    EXPECT_EQ(server.lines(0)[0], kSubscribe);
    std::string endpoint;
    h.call([&](EthStratumClient& c) { endpoint = c.ActiveEndPoint(); });
    // ActiveEndPoint starts with a space and puts the address and port in brackets.
    EXPECT_EQ(endpoint, " [127.0.0.1:" + std::to_string(server.port()) + "]");
}

TEST(StratumConnection, BracketedIPv6AddressConnects)
{
    // The server has no script and listens on the IPv6 loopback.
    StratumTestServer server({}, Loopback::IPv6);
    ClientHarness h("stratum+tcp://w@[::1]:" + std::to_string(server.port()));
    h.connect();
    ASSERT_TRUE(waitFor([&] { return !server.lines(0).empty(); }, seconds(5)));
    EXPECT_EQ(server.lines(0)[0], kSubscribe);
    std::string endpoint;
    h.call([&](EthStratumClient& c) { endpoint = c.ActiveEndPoint(); });
    // The IPv6 address keeps its own brackets inside the endpoint's brackets.
    EXPECT_EQ(endpoint, " [[::1]:" + std::to_string(server.port()) + "]");
}

TEST(StratumConnection, SilentFixedDialectPoolTimesOut)
{
    LogCapture log;
    StratumTestServer server;
    // Work time-out 180 seconds, response time-out 1 second.
    ClientHarness h("stratum+tcp://w@127.0.0.1:" + std::to_string(server.port()), 180, 1);
    // With the tick parked, the response time-out is checked only when tickAfter runs it.
    h.connectWithManualTick();
    ASSERT_TRUE(waitFor([&] { return server.lines(0).size() == 1; }, seconds(5)));
    // 900 ms is still under the one-second response time-out, so no disconnection yet; the 1100 ms
    // tick below is past it.
    h.tickAfter(std::chrono::milliseconds(900));
    EXPECT_EQ(h.disconnected(), 0);
    h.tickAfter(std::chrono::milliseconds(1100));
    ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(5)));
    EXPECT_TRUE(contains(log.text(), "No response received in 1 seconds.\n"));
    EXPECT_FALSE(h.uri->IsUnrecoverable());
    // With the fixed stratum+tcp dialect, the time-out ends the attempt without opening a second
    // connection.
    EXPECT_EQ(server.connections(), 1u);
}

TEST(StratumConnection, SilentAutoDetectPoolCountsAsRefusal)
{
    LogCapture log;
    StratumTestServer server;
    ClientHarness h("stratum://w@127.0.0.1:" + std::to_string(server.port()), 180, 1);
    h.connectWithManualTick();
    ASSERT_TRUE(waitFor([&] { return server.lines(0).size() == 1; }, seconds(5)));
    // Past the one-second time-out, the client drops the first dialect and sends the next
    // dialect's subscribe on a second connection.
    h.tickAfter(std::chrono::milliseconds(1100));
    ASSERT_TRUE(waitFor([&] { return server.lines(1).size() == 1; }, seconds(5)));
    EXPECT_TRUE(contains(server.lines(0)[0], "mining.hello"));
    EXPECT_TRUE(contains(server.lines(1)[0], R"("EthereumStratum/1.0.0"])"));
    EXPECT_TRUE(contains(log.text(), "Negotiation of EthereumStratum/2.0.0 failed. Trying another ...\n"));
    // Silence during negotiation counts as that dialect being refused, not as a response time-out,
    // and no disconnection is reported.
    EXPECT_FALSE(contains(log.text(), "No response received"));
    EXPECT_EQ(h.disconnected(), 0);
}

// The login's answer padded to 100 KB, and a second answer after it: the
// first is named when it is dropped and the connection closes at once, before
// the second is read. The tick is parked, so no answer time-out can close it.
TEST(StratumConnection, OverLongLineClosesAtOnce)
{
    LogCapture log;
    // The authorize answer is one line padded past 65536 bytes, followed by a normal line for the
    // same id.
    StratumTestServer server([](size_t, const std::string& line) -> std::vector<std::string> {
        if (contains(line, "mining.subscribe"))
            return {R"({"id":1,"result":true})"};
        if (contains(line, "mining.authorize"))
            return {R"({"id":3,"result":true,"x":")" + std::string(100000, 'x') + "\"}", R"({"id":3,"result":true})"};
        return {};
    });
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    ClientHarness h("stratum+tcp://w@" + host);
    h.connectWithManualTick();
    ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(10))) << log.text();
    // Lets anything queued after the disconnection run before the log is checked.
    h.drain();
    const std::string text = log.text();
    const std::string named = "Line from " + host + " is larger than 65536 bytes, dropped\n";
    ASSERT_NE(text.find(named), std::string::npos) << text;
    // A second search that starts past the first match finds nothing, so the dropped line is named
    // only once.
    EXPECT_EQ(text.find(named, text.find(named) + 1), std::string::npos) << text;
    // The normal answer sent after the long line is never read, so authorization never happens.
    EXPECT_FALSE(contains(text, "Authorized worker")) << text;
    // The pool is not at fault for the credentials: it is tried again.
    EXPECT_FALSE(contains(text, "Double check your pool credentials.")) << text;
    EXPECT_FALSE(h.uri->IsUnrecoverable());
    EXPECT_EQ(h.disconnected(), 1);
}

// The bound counts the line feed: the authorize answer with its line feed at
// 65536 bytes is read, at 65537 it is dropped.
TEST(StratumConnection, LineBoundCountsTheLineFeed)
{
    // Both sizes count the server's line feed, so they straddle the 65536-byte bound by one byte.
    for (const size_t size : {size_t(65536), size_t(65537)})
    {
        LogCapture log;
        StratumTestServer server([size](size_t, const std::string& line) -> std::vector<std::string> {
            if (contains(line, "mining.subscribe"))
                return {R"({"id":1,"result":true})"};
            if (contains(line, "mining.authorize"))
            {
                std::string answer = R"({"id":3,"result":true,"x":""})";
                // For 65536: the 29-character base gets 65506 'x' inserted between the empty
                // quotes, making 65535, and the server's line feed brings it to 65536.
                answer.insert(answer.size() - 2, size - 1 - answer.size(), 'x');  // the server adds the line feed
                return {answer};
            }
            return {};
        });
        const std::string host = "127.0.0.1:" + std::to_string(server.port());
        ClientHarness h("stratum+tcp://w@" + host);
        h.connectWithManualTick();
        const std::string named = "Line from " + host + " is larger than 65536 bytes, dropped\n";
        // Waits for either outcome; the two EXPECTs then require exactly the one that matches the
        // size.
        ASSERT_TRUE(waitFor(
            [&] { return contains(log.text(), "Authorized worker") || contains(log.text(), named); }, seconds(10)))
            << size;
        EXPECT_EQ(contains(log.text(), "Authorized worker w\n"), size == 65536) << size;
        EXPECT_EQ(contains(log.text(), named), size == 65537) << size;
    }
}

TEST(StratumConnection, WorkTimeoutOnlyWhileAnAnswerIsAwaited)
{
    LogCapture log;
    StratumTestServer server([](size_t, const std::string& line) -> std::vector<std::string> {
        if (contains(line, "mining.subscribe"))
            return {R"({"id":1,"result":true})"};
        if (contains(line, "mining.authorize"))
            return {R"({"id":3,"result":true})"};
        return {};
    });
    // Work time-out 1 second and response time-out 10 seconds, so at a 2500 ms tick only the work
    // time-out can fire.
    ClientHarness h("stratum+tcp://w@127.0.0.1:" + std::to_string(server.port()), 1, 10);
    h.connectWithManualTick();
    // Both the subscribe and the authorize lines have reached the server.
    ASSERT_TRUE(waitFor([&] { return server.lines(0).size() == 2; }, seconds(5)));
    ASSERT_TRUE(waitFor([&] { return h.connected() == 1; }, seconds(5)));
    // The authorize answer must have been read: until then a request is awaited.
    ASSERT_TRUE(waitFor(
        [&] {
            bool authorized = false;
            h.call([&](EthStratumClient& c) { authorized = c.isAuthorized(); });
            return authorized;
        },
        seconds(5)));
    // 2500 ms is past the one-second work time-out, but with no answer awaited it doesn't apply.
    h.tickAfter(std::chrono::milliseconds(2500));
    EXPECT_EQ(h.disconnected(), 0);
    EXPECT_FALSE(contains(log.text(), "No new work received"));

    dev::eth::Solution s;
    // The submitted solution now awaits an answer the server never sends.
    h.call([&](EthStratumClient& c) { c.submitSolution(s); });
    // The same 2500 ms now trips the work time-out, while the 10-second response time-out is not
    // reached.
    h.tickAfter(std::chrono::milliseconds(2500));
    ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(5)));
    EXPECT_TRUE(contains(log.text(), "No new work received in 1 seconds.\n"));
}

TEST(StratumConnection, RemoteCloseAndDoubleDisconnect)
{
    LogCapture log;
    // Only the subscribe is answered, so the authorize stays pending.
    StratumTestServer server([](size_t, const std::string& line) -> std::vector<std::string> {
        if (contains(line, "mining.subscribe"))
            return {R"({"id":1,"result":true})"};
        return {};
    });
    {
        ClientHarness h("stratum+tcp://w@127.0.0.1:" + std::to_string(server.port()));
        h.connect();
        ASSERT_TRUE(waitFor([&] { return server.lines(0).size() == 2; }, seconds(5)));
        // The server closes while the client is still waiting for authorization.
        server.closeClients();
        ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(5)));
        // Closing while the login was pending: the credentials are suspect.
        EXPECT_TRUE(contains(log.text(), "Error while waiting for authorization from pool\n"));
        EXPECT_TRUE(contains(log.text(), "Double check your pool credentials.\n"));
        EXPECT_TRUE(contains(log.text(), "Connection remotely closed by 127.0.0.1\n"));
        // Closing during the login marks the URI unrecoverable.
        EXPECT_TRUE(h.uri->IsUnrecoverable());
    }
    {
        // A second harness on the same server; its lines arrive under connection index 1.
        ClientHarness h("stratum+tcp://w@127.0.0.1:" + std::to_string(server.port()));
        h.connect();
        ASSERT_TRUE(waitFor([&] { return server.connections() == 2 && server.lines(1).size() == 2; }, seconds(5)));
        // Two disconnects in one call; the second must not produce a second event.
        h.call([](EthStratumClient& c) {
            c.disconnect();
            c.disconnect();
        });
        ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(5)));
        // Any second disconnected event that had been queued has run by now and would be counted.
        h.drain();
        EXPECT_EQ(h.disconnected(), 1);
        bool subscribed = true;
        // After the disconnection, the client is neither subscribed nor authorized.
        h.call([&](EthStratumClient& c) { subscribed = c.isSubscribed() || c.isAuthorized(); });
        EXPECT_FALSE(subscribed);
    }
}

// A read whose completion waits behind a queued disconnection runs after it;
// what it carries belongs to the ended connection and is dropped, not acted on
// (the program's disconnected handler has already taken the URI away).
TEST(StratumConnection, DataReadBeforeADisconnectionIsDropped)
{
    LogCapture log;
    // The answer ends in its own line feed so that copies can be concatenated into a single raw
    // send below.
    const std::string login = R"({"id":3,"result":true})" "\n";
    StratumTestServer server([&](size_t, const std::string& line) -> std::vector<std::string> {
        if (contains(line, "mining.subscribe"))
            return {R"({"id":1,"result":true})"};
        if (contains(line, "mining.authorize"))
            return {login};
        return {};
    });
    ClientHarness h("stratum+tcp://w@127.0.0.1:" + std::to_string(server.port()));
    // npos means no disconnection yet; the posted handler stores the log size at the moment it
    // disconnects.
    std::atomic<size_t> logAtDisconnection{std::string::npos};
    h.call([&](EthStratumClient& c) {
        // Set through call so it is installed on the I/O thread before connect; it posts the
        // disconnect instead of calling it, so the disconnect runs after the current read handler
        // returns.
        c.setWorkHandler([&](const dev::eth::WorkPackage&) {
            h.post([&](EthStratumClient& cl) {
                cl.disconnect();
                logAtDisconnection = log.text().size();
            });
        });
    });
    h.connect();
    ASSERT_TRUE(waitFor([&] { return contains(log.text(), "Authorized worker w\n"); }, seconds(5)));

    // A job and then more login answers than one read buffer holds, all in the
    // socket before the I/O thread reads: the first read fills its buffer and
    // hands out the job, whose handler queues the disconnection; the read
    // re-armed after it completes at once, and its completion is queued
    // behind the disconnection. Each answer logs a line if it is acted on.
    const std::string hash(64, '1');
    std::string bytes = R"({"id":0,"method":"mining.notify","params":["j1","0x)" + hash + R"(","0x)" + hash +
                        R"(","0x00000000ffff0000000000000000000000000000000000000000000000000000"]})"
                        "\n";
    for (int i = 0; i < 100; ++i)
        bytes += login;
    // Sending from inside call keeps the I/O thread busy for 200 ms, so all the bytes are in the
    // socket before the client reads again.
    h.call([&](EthStratumClient&) {
        server.sendRaw(bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(5)));
    // An empty call returns only after everything queued ahead of it has run.
    h.call([](EthStratumClient&) {});
    ASSERT_NE(logAtDisconnection.load(), std::string::npos);
    // Nothing is logged after the disconnection, so none of the 100 login answers was acted on.
    EXPECT_EQ(log.text().substr(logAtDisconnection), "");
}

// The pool manager may destroy a client whose read is under way (a pool switch,
// a stop while it connects): the read then ends on the I/O thread, after the
// client is gone, and must not touch it (the address sanitizer build reports a
// use after free otherwise).
TEST(StratumConnection, ClientDestroyedWithAReadUnderWay)
{
    LogCapture log;
    // The server never answers, so the client's read stays pending.
    StratumTestServer server([](size_t, const std::string&) -> std::vector<std::string> { return {}; });
    ClientHarness h("stratum+tcp://w@127.0.0.1:" + std::to_string(server.port()));
    h.connect();
    ASSERT_TRUE(waitFor([&] { return server.lines(0).size() == 1; }, seconds(5)));
    const size_t before = log.text().size();
    // The client is destroyed while its read is still pending.
    h.destroyClient();
    // Data that completes the pending read, arriving after the client is gone.
    server.sendRaw(R"({"id":1,"result":true})" "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Called again for its wait: by the time it returns, the I/O thread has run what the data set
    // off.
    h.destroyClient();
    // Nothing is logged after destruction, so the completed read never reached the client.
    EXPECT_EQ(log.text().substr(before), "");
}

// Clears SSL_NOVERIFY before and after each test and restores SSL_CERT_FILE, so one test's
// environment does not carry into the next.
class StratumTls : public testing::Test
{
protected:
    void SetUp() override
    {
        ::unsetenv("SSL_NOVERIFY");
        const char* ca = std::getenv("SSL_CERT_FILE");
        // Records whether the variable existed, so TearDown unsets it rather than setting it to an
        // empty value.
        m_hadCa = ca != nullptr;
        if (ca)
            m_savedCa = ca;
    }
    void TearDown() override
    {
        ::unsetenv("SSL_NOVERIFY");
        if (m_hadCa)
            ::setenv("SSL_CERT_FILE", m_savedCa.c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }
    bool m_hadCa = false;
    std::string m_savedCa;
};

TEST_F(StratumTls, SelfSignedCertificateIsRefusedByDefault)
{
    LogCapture log;
    // The peer serves a self-signed certificate from files in this test's directory; a zero port
    // means there is no peer to reach.
    TlsPeer peer(tempDir("refused"));
    ASSERT_NE(peer.port(), 0);
    ::unsetenv("SSL_CERT_FILE");
    ClientHarness h("stratum+tls://w@127.0.0.1:" + std::to_string(peer.port()));
    h.connect();
    ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(10)));
    std::string text = log.text();
    EXPECT_TRUE(contains(text, "SSL/TLS Handshake failed: ")) << text;
    EXPECT_TRUE(contains(text, "* Pool uses a self-signed certificate\n"));
    EXPECT_TRUE(contains(text, "* Disable certificate verification all-together via environment variable."));
    // The skip-verification warning is absent, since verification was not skipped.
    EXPECT_FALSE(contains(text, dev::tlsNoVerifyWarning()));
    // A failed handshake marks the URI unrecoverable, and no subscribe reaches the peer.
    EXPECT_TRUE(h.uri->IsUnrecoverable());
    EXPECT_FALSE(contains(peer.output(), "mining.subscribe"));
}

TEST_F(StratumTls, NoVerifyVariableAcceptsAndWarnsOnEveryConnection)
{
    LogCapture log;
    TlsPeer peer(tempDir("noverify"));
    ASSERT_NE(peer.port(), 0);
    ::setenv("SSL_NOVERIFY", "1", 1);
    // stratum+tls12 is another TLS scheme; SSL_NOVERIFY is already set when it connects.
    ClientHarness h("stratum+tls12://w@127.0.0.1:" + std::to_string(peer.port()));
    // Counts how often the warning text appears in the log.
    auto warnings = [&] {
        std::string text = log.text();
        size_t n = 0;
        for (size_t at = text.find(dev::tlsNoVerifyWarning()); at != std::string::npos;
             at = text.find(dev::tlsNoVerifyWarning(), at + 1))
            ++n;
        return n;
    };
    h.connect();
    ASSERT_TRUE(waitFor([&] { return contains(peer.output(), kSubscribe); }, seconds(10))) << peer.output();
    EXPECT_EQ(warnings(), 1u);
    EXPECT_EQ(h.disconnected(), 0);
    // The next connection skips verification again, and says so again.
    h.call([](EthStratumClient& c) { c.disconnect(); });
    ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(10)));
    h.connect();
    EXPECT_TRUE(waitFor([&] { return warnings() == 2; }, seconds(10))) << log.text();
}

TEST_F(StratumTls, TrustedCertificateVerifiesTheHostName)
{
    TlsPeer peer(tempDir("trusted"));
    ASSERT_NE(peer.port(), 0);
    ::setenv("SSL_CERT_FILE", peer.certFile().c_str(), 1);
    {
        LogCapture log;
        ClientHarness h("stratums://w@127.0.0.1:" + std::to_string(peer.port()));
        h.connect();
        ASSERT_TRUE(waitFor([&] { return contains(peer.output(), "mining.hello"); }, seconds(10))) << log.text();
        EXPECT_FALSE(contains(log.text(), "Handshake failed"));
    }
    {
        // The certificate names 127.0.0.1 only.
        LogCapture log;
        ClientHarness h("stratum+tls://w@localhost:" + std::to_string(peer.port()));
        h.connect();
        ASSERT_TRUE(waitFor([&] { return h.disconnected() == 1; }, seconds(10)));
        // The log names the certificate's subject alongside the failure.
        EXPECT_TRUE(contains(log.text(), "Certificate: /CN=127.0.0.1 Failed\n")) << log.text();
        EXPECT_TRUE(contains(log.text(), "SSL/TLS Handshake failed: "));
    }
}

// The address in brackets is checked against the certificate's IPv6 address.
TEST_F(StratumTls, BracketedIPv6AddressIsVerified)
{
    TlsPeer peer(tempDir("ipv6"), Loopback::IPv6);
    ASSERT_NE(peer.port(), 0);
    ::setenv("SSL_CERT_FILE", peer.certFile().c_str(), 1);
    LogCapture log;
    ClientHarness h("stratums://w@[::1]:" + std::to_string(peer.port()));
    h.connect();
    ASSERT_TRUE(waitFor([&] { return contains(peer.output(), "mining.hello"); }, seconds(10))) << log.text();
    EXPECT_FALSE(contains(log.text(), "Handshake failed"));
}
