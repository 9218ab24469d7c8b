/*
 * Checks Socks5Handshake in two ways: byte by byte against a recording transport, and end to end
 * with StratumClient sessions carried through a local danted proxy. The unit tests feed the
 * server's replies to read() in pieces. They check what the handshake writes back, the state it
 * reaches, and how many bytes it takes from each read, so the caller can hand on whatever follows
 * the reply. The proxy tests write a danted configuration into a scratch directory, start danted,
 * and point a client at a StratumTestPool through it.
 */
#include <fstream>
#include <unistd.h>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "LogCapture.h"
#include "PoolClientRecorder.h"
#include "StratumTestPool.h"
#include "TestPeerProcess.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/PoolClientRegistry.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/Socks5Handshake.h"
#include "corvex/network/StratumClient.h"
#include "corvex/network/UvDnsBackend.h"
#include "corvex/test_hex.h"

using namespace corvex;

namespace {

// Stands in for the socket. Each socksWrite is kept whole in written, one entry per call, so a
// test can see both how many messages the handshake sent and their exact bytes. ok is what each
// write reports back to the handshake.
class Wire : public Socks5Handshake::ITransport
{
public:
    bool socksWrite(const char *data, size_t size) override
    {
        written.emplace_back(data, size);
        return ok;
    }

    std::vector<std::string> written;
    bool ok = true;
};


// Builds a byte string from small integers, so replies with zero bytes and values such as 0xff can
// be written out as numbers. Each value is cast to char, which keeps only its low byte.
std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}


} // namespace


TEST(Socks5Test, ConnectRequestBytes)
{
    EXPECT_EQ(test::toHex(Socks5Handshake::connectRequest("192.168.1.5", 3333)), "050100" "01" "c0a80105" "0d05");
    EXPECT_EQ(test::toHex(Socks5Handshake::connectRequest("::1", 443)),
              "050100" "04" "00000000000000000000000000000001" "01bb");

    const std::string named = Socks5Handshake::connectRequest("pool.example", 3333);   // 12 characters
    // A name goes as type 3 with a length byte. 4 header bytes, 1 length byte, 12 name bytes and 2
    // port bytes make 19, and the length byte at index 4 is 0x0c.
    ASSERT_EQ(named.size(), 19u);
    EXPECT_EQ(named[4], 0x0c);
    EXPECT_EQ(named.substr(5, 12), "pool.example");
    EXPECT_EQ(test::toHex(named.substr(17)), "0d05");

    // 255 characters is the most one length byte holds, giving 7 + 255 bytes. At 256 characters
    // the request comes back empty rather than with a wrong length.
    EXPECT_EQ(Socks5Handshake::connectRequest(std::string(255, 'a').c_str(), 1).size(), 7u + 255);
    EXPECT_TRUE(Socks5Handshake::connectRequest(std::string(256, 'a').c_str(), 1).empty());
}


TEST(Socks5Test, HandshakeInPiecesHandsOnWhatFollowsTheReply)
{
    Wire wire;
    // handshake() sends only the greeting: one method offered, 0 for no authentication. The
    // CONNECT request waits for the server's choice.
    Socks5Handshake socks(&wire, "127.0.0.1", 3333);
    ASSERT_TRUE(socks.handshake());
    ASSERT_EQ(wire.written.size(), 1u);
    EXPECT_EQ(test::toHex(wire.written[0]), "050100");
    EXPECT_EQ(socks.state(), Socks5Handshake::STATE_GREETING);

    // Greeting reply one byte at a time.
    size_t consumed = 0;
    // A partial reply is taken and reported as pending. consumed counts only the bytes taken from
    // this read.
    EXPECT_EQ(socks.read("\x05", 1, consumed), Socks5Handshake::RESULT_PENDING);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(socks.read("\x00", 1, consumed), Socks5Handshake::RESULT_PENDING);
    ASSERT_EQ(wire.written.size(), 2u);
    EXPECT_EQ(test::toHex(wire.written[1]), "050100017f0000010d05");
    EXPECT_EQ(socks.state(), Socks5Handshake::STATE_CONNECT);

    // Connect reply (IPv4 bound address) split after 3 bytes, followed by pool data.
    const std::string reply = bytes({ 5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90 }) + "{\"id\":1}\n";
    // The first 3 bytes do not yet show the address type, so the reply stays pending until the
    // rest arrives.
    EXPECT_EQ(socks.read(reply.data(), 3, consumed), Socks5Handshake::RESULT_PENDING);
    EXPECT_EQ(socks.read(reply.data() + 3, reply.size() - 3, consumed), Socks5Handshake::RESULT_DONE);
    // The 10-byte reply was split 3 + 7, so consumed is 7 on the second read. The pool's line,
    // starting at offset 3 + 7, is left for the caller.
    EXPECT_EQ(reply.substr(3 + consumed), "{\"id\":1}\n");
    EXPECT_EQ(socks.state(), Socks5Handshake::STATE_DONE);
}


TEST(Socks5Test, WholeExchangeInOneReadWithNameAddress)
{
    Wire wire;
    Socks5Handshake socks(&wire, "pool.example", 80);
    socks.handshake();

    size_t consumed = 0;
    ASSERT_EQ(socks.read("\x05\x00", 2, consumed), Socks5Handshake::RESULT_PENDING);
    // A bound address given by name is type 3 with a length byte, so the reply is 5 + 4 + 2 = 11
    // bytes and the 4 bytes of "rest" are left unread.
    const std::string reply = bytes({ 5, 0, 0, 3, 4 }) + "host" + bytes({ 0, 80 }) + "rest";
    ASSERT_EQ(socks.read(reply.data(), reply.size(), consumed), Socks5Handshake::RESULT_DONE);
    EXPECT_EQ(consumed, reply.size() - 4);
}


TEST(Socks5Test, RefusalsFail)
{
    // Each case is a greeting reply plus, when the greeting is accepted, a CONNECT reply. 0xff
    // refuses every method, 4 is the wrong version, reply code 1 is a failure, and address type 9
    // is none of 1, 3 or 4. The connect replies are only 5 bytes long, so the failure must be
    // decided from their first bytes.
    struct Case { const char *name; std::string greeting; std::string connect; };
    const Case cases[] = {
        { "method refused",      bytes({ 5, 0xff }), "" },
        { "wrong version",       bytes({ 4, 0 }),    "" },
        { "general failure",     bytes({ 5, 0 }),    bytes({ 5, 1, 0, 1, 0 }) },
        { "bad address type",    bytes({ 5, 0 }),    bytes({ 5, 0, 0, 9, 0 }) },
    };

    for (const auto &c : cases) {
        Wire wire;
        Socks5Handshake socks(&wire, "10.0.0.1", 1080);
        socks.handshake();
        size_t consumed = 0;
        auto result = socks.read(c.greeting.data(), c.greeting.size(), consumed);
        if (!c.connect.empty()) {
            // An accepted greeting leaves the handshake pending, waiting for the CONNECT reply.
            ASSERT_EQ(result, Socks5Handshake::RESULT_PENDING) << c.name;
            result = socks.read(c.connect.data(), c.connect.size(), consumed);
        }
        EXPECT_EQ(result, Socks5Handshake::RESULT_FAILED) << c.name;
    }

    // A pool name the length byte cannot carry is refused before sending.
    Wire wire;
    // 300 characters overflow the length byte, so connectRequest yields nothing. The greeting
    // still goes out; read() fails at the point where it would send the CONNECT request, and
    // written keeps only the greeting.
    Socks5Handshake socks(&wire, std::string(300, 'x').c_str(), 1);
    socks.handshake();
    size_t consumed = 0;
    EXPECT_EQ(socks.read("\x05\x00", 2, consumed), Socks5Handshake::RESULT_FAILED);
    EXPECT_EQ(wire.written.size(), 1u);
}


// ------------------------------------------------------------- through danted
namespace {

// Runs a real danted on loopback for the proxy tests. The client, the proxy process, the log
// capture and the recorder all belong to a single test.
class Socks5ProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Drops cached lookups and any lookup override, so the client resolves names through the
        // default backend.
        DnsResolver::reset();
        UvDnsBackend::setLookupFunction(nullptr);

        // The proxy binary must be present and executable, and the test must run as root, since
        // the configuration names root as the privileged user.
        if (access("/usr/sbin/danted", X_OK) != 0 || geteuid() != 0) {
            GTEST_SKIP() << "danted needs to be installed and started as root";
        }

        proxyPort = test::TestPeerProcess::freePort();
        const std::string conf = cert.dir() + "/danted.conf";
        std::ofstream out(conf);
        out << "logoutput: stderr\n"
               "internal: 127.0.0.1 port = " << proxyPort << "\n"
               "external: lo\n"
               "socksmethod: none\n"
               "clientmethod: none\n"
               "user.privileged: root\n"
               "user.unprivileged: nobody\n"
               "client pass {from: 127.0.0.0/8 to: 0.0.0.0/0}\n"
               "socks pass {from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect}\n"
               "socks block {from: 0.0.0.0/0 to: 0.0.0.0/0}\n";
        out.close();

        // danted writes its pid file into the scratch directory. Its output goes to danted.out,
        // which the failing assertions print.
        proxy = std::make_unique<test::TestPeerProcess>(
            std::vector<std::string>{ "/usr/sbin/danted", "-f", conf, "-p", cert.dir() + "/danted.pid" },
            cert.dir() + "/danted.out");
        ASSERT_TRUE(proxy->isRunning());
        // Waits up to 10 s for the proxy to accept connections before any test starts.
        ASSERT_TRUE(test::TestPeerProcess::waitForPort(proxyPort, 10000)) << proxy->output();
    }

    void TearDown() override
    {
        // The client is released first and the loop is run until the registry holds no clients, so
        // the client closes its connection while the proxy is still up. Only then is the proxy
        // process dropped and its files removed.
        if (client) {
            client->deleteLater();
        }
        test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000);
        test::runLoopFor(20);
        proxy.reset();
        unlink((cert.dir() + "/danted.conf").c_str());
        unlink((cert.dir() + "/danted.out").c_str());
        unlink((cert.dir() + "/danted.pid").c_str());
    }

    // Builds a pool from JSON and connects a new client with id 0 and the recorder as its
    // listener. The short retry pause lets retries come quickly. TearDown frees the client.
    void start(const std::string &json)
    {
        rapidjson::Document doc;
        doc.Parse(json.c_str());
        client = new StratumClient(0, "corvex-test/1.0", &rec);
        client->setPool(PoolEntry(doc));
        client->setRetryPause(50);
        client->connect();
    }

    // Serves as the scratch directory for the proxy's files and, in the TLS test, as the pool's
    // certificate.
    test::TestCertificate cert;
    std::unique_ptr<test::TestPeerProcess> proxy;
    uint16_t proxyPort = 0;
    test::LogCapture log;
    test::PoolClientRecorder rec;
    StratumClient *client = nullptr;
};


// Answers only the login, with rpc id via-proxy and one job p1. Every other line goes unanswered.
test::StratumTestPool::Handler loginAndAccept()
{
    return [](test::StratumTestPool::Connection &conn, const std::string &line) {
        if (line.find("\"login\"") != std::string::npos) {
            conn.send(test::StratumTestPool::loginReply(line, "via-proxy", test::StratumTestPool::job("p1")));
        }
    };
}

} // namespace


TEST_F(Socks5ProxyTest, StratumSessionThroughTheProxy)
{
    test::StratumTestPool pool;
    pool.setHandler(loginAndAccept());

    // "socks5" as a port alone means 127.0.0.1.
    start("{\"url\":\"127.0.0.1:" + std::to_string(pool.port()) + "\",\"user\":\"wallet\",\"algo\":\"cn/r\",\"socks5\":" +
          std::to_string(proxyPort) + "}");
    // One login and one job show that the whole session passed through the proxy. On failure the
    // proxy's output is printed.
    ASSERT_TRUE(test::runLoopUntil([&] { return rec.loginSuccesses == 1 && rec.jobs.size() == 1; }, 10000, client))
        << proxy->output();
    EXPECT_STREQ(client->rpcId().data(), "via-proxy");
    // rfind at position 0 checks a prefix: the first line the pool got is the login with request
    // id 1.
    EXPECT_EQ(pool.lines()[0].rfind("{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"login\"", 0), 0u);
    EXPECT_FALSE(client->isTLS());
}


TEST_F(Socks5ProxyTest, TlsSessionThroughTheProxy)
{
    test::StratumTestPool pool(cert);
    pool.setHandler(loginAndAccept());

    start("{\"url\":\"stratum+ssl://127.0.0.1:" + std::to_string(pool.port()) +
          "\",\"user\":\"wallet\",\"algo\":\"cn/r\",\"tls-fingerprint\":\"" + cert.fingerprint() +
          "\",\"socks5\":\"socks5://127.0.0.1:" + std::to_string(proxyPort) + "\"}");
    ASSERT_TRUE(test::runLoopUntil([&] { return rec.loginSuccesses == 1; }, 10000, client)) << proxy->output();
    EXPECT_TRUE(client->isTLS());
}


TEST_F(Socks5ProxyTest, RefusedDestinationClosesAndRetries)
{
    // The proxy blocks every destination outside loopback.
    start("{\"url\":\"10.255.255.1:3333\",\"algo\":\"cn/r\",\"socks5\":" + std::to_string(proxyPort) + "}");
    // Two closes show that the client kept retrying after the refusal. The first close carries
    // failure count 1.
    ASSERT_TRUE(test::runLoopUntil([&] { return rec.closes.size() >= 2; }, 10000, client)) << proxy->output();
    EXPECT_EQ(rec.closes[0], 1);
    EXPECT_EQ(rec.loginSuccesses, 0);
}
