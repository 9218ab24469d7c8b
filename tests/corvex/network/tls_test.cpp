/*
 * Tests the TLS side of StratumClient against a local StratumTestPool and, when present, a real
 * openssl s_server. Each case builds a pool entry from JSON with tlsPool and starts a client
 * through the fixture's start. It then waits on the PoolClientRecorder or the pool for a login or
 * a close, and reads the outcome from the captured log through errors(). Between phases of one
 * test the client is deleted and the loop runs until PoolClientRegistry is empty, so the next
 * client starts with no older one still connected. SetUp and TearDown clear SSL_CERT_FILE and any
 * DNS lookup override, so trust or name resolution set in one test does not carry into the next.
 */
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <rapidjson/document.h>

#include "LogCapture.h"
#include "PoolClientRecorder.h"
#include "StratumTestPool.h"
#include "TestPeerProcess.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/PoolClientRegistry.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/StratumClient.h"
#include "corvex/network/UvDnsBackend.h"

using namespace corvex;
using test::StratumTestPool;
using test::TestCertificate;
using test::TestPeerProcess;

namespace {

// Parses the JSON text into a rapidjson document and builds a PoolEntry from it; no parse error is
// checked here, so callers must pass well-formed JSON.
PoolEntry entry(const std::string &json)
{
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return PoolEntry(doc);
}


std::string tlsPool(uint16_t port, const std::string &fingerprint, const std::string &host = "127.0.0.1")
{
    std::string json = "{\"url\":\"stratum+ssl://" + host + ":" + std::to_string(port) +
                       "\",\"user\":\"wallet\",\"algo\":\"cn/r\"";
    if (!fingerprint.empty()) {
        json += ",\"tls-fingerprint\":\"" + fingerprint + "\"";
    }

    return json + "}";
}


std::string upper(std::string text)
{
    for (auto &c : text) {
        // The cast to unsigned char keeps toupper defined for bytes above 127, which it is not for
        // negative char values.
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return text;
}


// The handler answers only lines containing "login", with a job whose id is rpcId, a dash and the
// connection's index; a second connection to the same pool therefore gets a distinct job id, and
// all other lines get no reply.
StratumTestPool::Handler answerLogin(const std::string &rpcId)
{
    return [rpcId](StratumTestPool::Connection &conn, const std::string &line) {
        if (line.find("\"login\"") != std::string::npos) {
            conn.send(StratumTestPool::loginReply(line, rpcId, StratumTestPool::job(rpcId + "-" + std::to_string(conn.index()),
                                                                                     "0" + std::to_string(conn.index()))));
        }
    };
}


class TlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Starts each test from a reset resolver, the default lookup and no SSL_CERT_FILE, so only
        // a test that sets it trusts the test certificate.
        DnsResolver::reset();
        UvDnsBackend::setLookupFunction(nullptr);
        unsetenv("SSL_CERT_FILE");
    }

    void TearDown() override
    {
        if (client) {
            // deleteLater only defers deletion; the wait below runs the loop until the registry
            // shows no client, for up to 2000 ms, then 20 ms more so late callbacks finish before
            // the next test.
            client->deleteLater();
            client = nullptr;
        }
        test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000);
        test::runLoopFor(20);
        unsetenv("SSL_CERT_FILE");
        UvDnsBackend::setLookupFunction(nullptr);
    }

    void start(const PoolEntry &pool)
    {
        client = new StratumClient(0, "corvex-test/1.0", &rec);
        client->setPool(pool);
        // A 60-second retry pause keeps a refused connection from being retried within a test's
        // waits, so each case sees one attempt and one close.
        client->setRetryPause(60000);
        client->connect();
    }

    bool waitFor(const std::function<bool()> &pred, uint64_t ms = 5000)
    {
        return test::runLoopUntil(pred, ms, client);
    }

    std::vector<std::string> errors() const
    {
        // Keeps only the lines the certificate checks write: those with "Failed to" and the detail
        // lines ending in "was given" or "was configured".
        std::vector<std::string> out;
        for (const auto &line : log.plain()) {
            if (line.find("Failed to") != std::string::npos || line.find("\" was ") != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }

    test::LogCapture log;
    test::PoolClientRecorder rec;
    StratumClient *client = nullptr;
    // Supplies the certificate and key the pools serve, its fingerprint, and the certificate file
    // later used as SSL_CERT_FILE.
    TestCertificate cert;
};

} // namespace


TEST_F(TlsTest, PinnedFingerprintInEitherCase)
{
    StratumTestPool pool(cert);
    pool.setHandler(answerLogin("t1"));

    // The pin is tried as given and in upper case, and both must log in, so the fingerprint
    // comparison ignores case.
    for (const std::string &pin : { cert.fingerprint(), upper(cert.fingerprint()) }) {
        test::PoolClientRecorder fresh;
        // A fresh recorder makes loginSuccesses count only this iteration's client.
        rec = fresh;
        start(entry(tlsPool(pool.port(), pin)));
        ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 1; })) << pin;
        EXPECT_TRUE(client->isTLS());
        EXPECT_STREQ(client->tlsVersion(), "TLSv1.3");
        EXPECT_EQ(client->tlsFingerprint(), nullptr);   // pinned: not reported again
        client->deleteLater();
        client = nullptr;
        // Waits until the deleted client is gone, so the next iteration's client is the only one
        // registered.
        ASSERT_TRUE(test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000));
    }
    EXPECT_TRUE(errors().empty());
}


TEST_F(TlsTest, WrongOrShortPinIsRefusedWithDetails)
{
    StratumTestPool pool(cert);
    pool.setHandler(answerLogin("t1"));
    const std::string url = "stratum+ssl://127.0.0.1:" + std::to_string(pool.port());

    // The 'a' pin has the real fingerprint's length but another value; shortPin is the real
    // fingerprint without its last character, so a matching prefix is not enough.
    const std::string wrong = std::string(64, 'a');
    const std::string shortPin = cert.fingerprint().substr(0, 63);
    for (const std::string &pin : { wrong, shortPin }) {
        // A capture per case so the three-line check sees only this case's lines.
        test::LogCapture caseLog;
        test::PoolClientRecorder fresh;
        rec = fresh;
        start(entry(tlsPool(pool.port(), pin)));
        ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); })) << pin;
        EXPECT_EQ(rec.loginSuccesses, 0);

        const std::vector<std::string> lines = caseLog.plain();
        // Exactly three lines: the failure with the pool URL, the fingerprint the server
        // presented, then the pin that was configured.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "[" + url + "] Failed to verify server certificate fingerprint");
        EXPECT_EQ(lines[1], "\"" + cert.fingerprint() + "\" was given");
        EXPECT_EQ(lines[2], "\"" + pin + "\" was configured");
        client->deleteLater();
        client = nullptr;
        ASSERT_TRUE(test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000));
    }
    // Neither case delivered any line to the pool: the connection is refused before the client
    // sends its login.
    EXPECT_EQ(pool.lineCount(), 0u);
}


TEST_F(TlsTest, WithoutPinTheChainAndHostAreVerified)
{
    StratumTestPool pool(cert);
    pool.setHandler(answerLogin("t1"));
    const std::string url = "stratum+ssl://127.0.0.1:" + std::to_string(pool.port());

    // Self-signed and not trusted: refused, nothing reaches the pool.
    start(entry(tlsPool(pool.port(), "")));
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    // Only the chain failure is logged; with no pin there are no fingerprint detail lines.
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "[" + url + "] Failed to verify server certificate: \"self-signed certificate\"");
    EXPECT_EQ(pool.lineCount(), 0u);
    client->deleteLater();
    client = nullptr;
    ASSERT_TRUE(test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000));

    // Trusted: accepted, and the fingerprint is reported.
    setenv("SSL_CERT_FILE", cert.certFile().c_str(), 1);
    test::PoolClientRecorder fresh;
    // SSL_CERT_FILE now names the test certificate, so the same self-signed chain is trusted.
    rec = fresh;
    start(entry(tlsPool(pool.port(), "")));
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 1; }));
    // Unpinned and verified, the client reports the server's fingerprint, unlike the pinned case
    // where tlsFingerprint is null.
    EXPECT_EQ(std::string(client->tlsFingerprint()), cert.fingerprint());
    client->deleteLater();
    client = nullptr;
    ASSERT_TRUE(test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000));

    // Trusted, but reached under a name the certificate does not carry.
    UvDnsBackend::setLookupFunction([](uv_loop_t *loop, uv_getaddrinfo_t *req, uv_getaddrinfo_cb cb, const char *,
                                       const char *service, const addrinfo *hints) {
        return uv_getaddrinfo(loop, req, cb, "127.0.0.1", service, hints);
    });
    test::PoolClientRecorder third;
    rec = third;
    start(entry(tlsPool(pool.port(), "", "pool.test")));
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    // back() because the log also still holds the first phase's chain failure.
    EXPECT_EQ(errors().back(), "[stratum+ssl://pool.test:" + std::to_string(pool.port()) +
                               "] Failed to verify server certificate: \"hostname mismatch\"");
    EXPECT_EQ(rec.loginSuccesses, 0);
}


TEST_F(TlsTest, RedirectKeepsTlsAndPin)
{
    // Both pools serve the same certificate, so the pin configured for the first also matches the
    // second.
    StratumTestPool second(cert);
    second.setHandler(answerLogin("t2"));
    StratumTestPool first(cert);
    first.setHandler(answerLogin("t1"));

    start(entry(tlsPool(first.port(), cert.fingerprint())));
    // A short retry pause lets the client reach the new address soon after the reconnect request.
    client->setRetryPause(50);
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 1; }));

    // client.reconnect names only host and port; the checks below show the client keeps the
    // stratum+ssl scheme and the pin for the new address.
    first.broadcast("{\"jsonrpc\":\"2.0\",\"method\":\"client.reconnect\",\"params\":[\"127.0.0.1\",\"" +
                    std::to_string(second.port()) + "\"]}");
    ASSERT_TRUE(waitFor([&] { return rec.loginSuccesses == 2; }));
    EXPECT_TRUE(client->isTLS());
    EXPECT_TRUE(client->pool().isTLS());
    EXPECT_STREQ(client->pool().fingerprint().data(), cert.fingerprint().c_str());
    // The second pool got exactly one line, the login.
    ASSERT_EQ(second.lineCount(), 1u);
    EXPECT_NE(second.lines()[0].find("\"method\":\"login\""), std::string::npos);
}


TEST_F(TlsTest, RealServerWithPinAndVerification)
{
    // The test needs the openssl binary at this fixed path and is skipped without it.
    if (access("/usr/bin/openssl", X_OK) != 0) {
        GTEST_SKIP() << "openssl is not installed";
    }

    const uint16_t port = TestPeerProcess::freePort();
    const std::string out = cert.dir() + "/s_server.out";
    // With -quiet, s_server writes what it receives to the output file, which is how the test sees
    // the login; it serves the same self-signed certificate.
    TestPeerProcess server({ "/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                             cert.certFile(), "-key", cert.keyFile(), "-quiet" }, out);
    ASSERT_TRUE(server.isRunning());
    ASSERT_TRUE(TestPeerProcess::waitForPort(port, 5000));

    // Pinned: the handshake completes and the login line reaches the server.
    start(entry(tlsPool(port, upper(cert.fingerprint()))));
    // s_server sends no login reply, so success is judged by the login line appearing in the
    // server's output.
    ASSERT_TRUE(waitFor([&] { return server.output().find("\"method\":\"login\"") != std::string::npos; }));
    EXPECT_TRUE(client->isTLS());
    EXPECT_NE(client->tlsVersion(), nullptr);
    client->deleteLater();
    client = nullptr;
    ASSERT_TRUE(test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000));

    // A wrong pin and no pin at all are both refused with their lines.
    test::PoolClientRecorder fresh;
    rec = fresh;
    // A 64-character pin of '0' characters, expected to be refused with its detail lines.
    start(entry(tlsPool(port, std::string(64, '0'))));
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));
    client->deleteLater();
    client = nullptr;
    ASSERT_TRUE(test::runLoopUntil([] { return PoolClientRegistry::size() == 0; }, 2000));

    test::PoolClientRecorder third;
    rec = third;
    // No pin and no SSL_CERT_FILE: the self-signed chain is refused.
    start(entry(tlsPool(port, "")));
    ASSERT_TRUE(waitFor([&] { return !rec.closes.empty(); }));

    const std::string url = "[stratum+ssl://127.0.0.1:" + std::to_string(port) + "] ";
    // The fixture's log spans all three connections: the pinned one added nothing, the wrong pin
    // three lines, and the unpinned one the chain failure, four in all.
    const auto lines = errors();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], url + "Failed to verify server certificate fingerprint");
    EXPECT_EQ(lines[1], "\"" + cert.fingerprint() + "\" was given");
    EXPECT_EQ(lines[2], "\"" + std::string(64, '0') + "\" was configured");
    EXPECT_EQ(lines[3], url + "Failed to verify server certificate: \"self-signed certificate\"");
}
