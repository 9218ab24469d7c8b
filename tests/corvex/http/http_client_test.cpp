/*
 * Drives startHttpRequest end to end on the event loop. An in-process HTTP test server checks the
 * bytes sent, response and JSON handling, failures and time-outs. An openssl s_server process
 * checks certificate verification and pins. Each request reports once to a Received listener, and
 * send runs the loop until that call arrives or time runs out. The fixture resets DNS state before
 * each test and afterwards waits for every HttpConnection to close, so a test that leaves one open
 * fails in TearDown.
 */
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <llhttp.h>
#include <netdb.h>
#include <rapidjson/document.h>

#include "corvex/network/HttpTestServer.h"
#include "corvex/network/LogCapture.h"
#include "corvex/network/PoolClientRecorder.h"
#include "corvex/network/StratumTestPool.h"
#include "corvex/network/TestPeerProcess.h"
#include "corvex/network/TrustedCertificate.h"
#include "corvex/http/HttpClient.h"
#include "corvex/http/HttpConnection.h"
#include "corvex/http/HttpMessage.h"
#include "corvex/http/HttpRequest.h"
#include "corvex/http/IHttpDataListener.h"
#include "corvex/network/DnsResolver.h"
#include "corvex/network/UvDnsBackend.h"
#include "corvex/runtime/OsPlatform.h"

using namespace corvex;
using test::HttpTestServer;

namespace {

// Passed with every request; the error lines the tests expect begin with it.
const char *const kTag = "[test]";

// What one request delivered.
struct Received : IHttpDataListener
{
    // Keeps only the latest delivery, while calls counts every delivery so tests can check for
    // exactly one.
    void onHttpData(const HttpMessage &data) override
    {
        ++calls;
        status  = data.status;
        body    = data.body;
        headers = data.headers;
        ip      = data.ip();
        // fingerprint and version are copied only when the message has them; otherwise they keep
        // their earlier value, which is empty for a fresh Received.
        if (data.fingerprint()) {
            fingerprint = data.fingerprint();
        }
        if (data.version()) {
            version = data.version();
        }
    }

    int calls = 0;
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
    std::string ip;
    std::string fingerprint;
    std::string version;
};


class HttpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::trustedCertificate();   // the store, before any request verifies
        // Resolver state and the lookup override are reset, so nothing from an earlier test
        // carries over.
        DnsResolver::reset();
        UvDnsBackend::setLookupFunction(nullptr);
    }

    void TearDown() override
    {
        // Connections get up to 3 s to close before the check, so a slow close of the last request
        // is not counted as a leak.
        test::runLoopUntil([] { return HttpConnection::count() == 0; }, 3000);
        EXPECT_EQ(HttpConnection::count(), 0u);
        UvDnsBackend::setLookupFunction(nullptr);
    }

    // Uses the received member as it is at the call, so tests that replace it get a fresh
    // listener. Returns false if no call arrives within ms.
    bool send(HttpRequest &&request, uint64_t ms = 5000)
    {
        startHttpRequest(kTag, std::move(request), received);
        return test::runLoopUntil([&] { return received->calls > 0; }, ms);
    }

    std::vector<std::string> logWith(const std::string &text) const { return test::linesWith(log.plain(), text); }

    // Shared with the client, which delivers to it; replacing the pointer starts a new record.
    std::shared_ptr<Received> received = std::make_shared<Received>();
    test::LogCapture log;
};


// The JSON text is parsed into a document and sent re-serialised, as the next test shows.
HttpRequest post(uint16_t port, const std::string &json)
{
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return HttpRequest(HTTP_POST, "127.0.0.1", port, "/json_rpc", doc, false, false);
}

} // namespace


TEST_F(HttpClientTest, PostCarriesCompactJsonWithItsLengthAndTheDefaultHeadersInOrder)
{
    HttpTestServer server;
    server.setHandler([](const HttpTestServer::Request &) {
        return HttpTestServer::reply(200, "{\"result\":{\"height\":7}}", "application/json", "X-Extra: 1\r\n");
    });

    // Spaced JSON goes in and compact JSON goes out: the body sent is the 29-byte form below.
    HttpRequest request = post(server.port(), "{ \"id\" : 1, \"method\" : \"getheight\" }");
    request.headers["X-Hash-Difficulty"] = "12345";
    ASSERT_TRUE(send(std::move(request)));

    const std::string body = "{\"id\":1,\"method\":\"getheight\"}";
    ASSERT_EQ(server.requestCount(), 1u);
    // Headers go out sorted by name, with the caller's X-Hash-Difficulty among the defaults and a
    // Content-Length taken from the compact body.
    EXPECT_EQ(server.requests()[0].raw, "POST /json_rpc HTTP/1.1\r\n"
                                        "Connection: close\r\n"
                                        "Content-Length: " + std::to_string(body.size()) + "\r\n"
                                        "Content-Type: application/json\r\n"
                                        "Host: 127.0.0.1\r\n"
                                        "User-Agent: " + std::string(OsPlatform::defaultUserAgent().data()) + "\r\n"
                                        "X-Hash-Difficulty: 12345\r\n"
                                        "\r\n" + body);

    EXPECT_EQ(received->status, 200);
    EXPECT_EQ(received->body, "{\"result\":{\"height\":7}}");
    // Response header names are looked up in lower case.
    EXPECT_EQ(received->headers["x-extra"], "1");
    EXPECT_EQ(received->ip, "127.0.0.1");
}


TEST_F(HttpClientTest, GetIgnoresABodyAndKeepsTheCallersOwnHeaders)
{
    HttpTestServer server;
    server.setHandler([](const HttpTestServer::Request &) { return HttpTestServer::reply(200, "{}"); });

    // A GET given a body and a content type sends neither of them, and no Content-Length either.
    HttpRequest request(HTTP_GET, "127.0.0.1", server.port(), "/getheight", false, false, "ignored", 0, "text/plain");
    // A caller-set User-Agent takes the place of the default one.
    request.headers["User-Agent"] = "own-agent";
    ASSERT_TRUE(send(std::move(request)));

    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.raw, "GET /getheight HTTP/1.1\r\n"
                        "Connection: close\r\n"
                        "Host: 127.0.0.1\r\n"
                        "User-Agent: own-agent\r\n"
                        "\r\n");
}


TEST_F(HttpClientTest, ResponsesAndTheirJson)
{
    struct Case
    {
        std::string response;
        int status;
        const char *jsonError;   // null: json() succeeds
    };

    // A text/plain array still parses, while the same JSON under a charset-qualified content type
    // is refused. A 500 reports its error field. Malformed JSON and 300 opening brackets report
    // the parser's message.
    const Case cases[] = {
        { HttpTestServer::reply(200, "{\"a\":1}").bytes, 200, nullptr },
        { HttpTestServer::reply(200, "[1,2]", "text/plain").bytes, 200, nullptr },
        { HttpTestServer::reply(200, "{\"a\":1}", "application/json; charset=utf-8").bytes, 200,
          "the response is not a valid JSON response" },
        { HttpTestServer::reply(500, "{\"error\":\"busy\"}").bytes, 500, "busy" },
        { HttpTestServer::reply(200, "{\"a\":").bytes, 200, "Invalid value." },
        { HttpTestServer::reply(200, std::string(300, '[')).bytes, 200, "Nesting deeper than 256 levels." },
        // A response that runs to the end of the stream.
        { "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"b\":2}", 200, nullptr },
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.response);
        // A fresh listener and server per case, so no case sees an earlier delivery.
        received = std::make_shared<Received>();

        HttpTestServer server;
        server.setHandler([&](const HttpTestServer::Request &) {
            HttpTestServer::Answer a;
            a.bytes = c.response;
            return a;
        });

        auto keep = received;
        // Forwards to Received to keep status and calls, then records json()'s error text, or ""
        // when it returns null; "unset" shows it never ran.
        struct Json : IHttpDataListener
        {
            void onHttpData(const HttpMessage &data) override
            {
                inner->onHttpData(data);
                rapidjson::Document doc;
                const char *text = data.json(doc);
                error            = text ? text : "";
            }
            std::shared_ptr<Received> inner;
            std::string error = "unset";
        };
        auto json   = std::make_shared<Json>();
        json->inner = keep;

        startHttpRequest(kTag, HttpRequest(HTTP_GET, "127.0.0.1", server.port(), "/", false, false), json);
        // keep is the same Received that the Json listener forwards to.
        ASSERT_TRUE(test::runLoopUntil([&] { return keep->calls > 0; }, 5000));
        EXPECT_EQ(keep->status, c.status);
        EXPECT_EQ(json->error, c.jsonError ? c.jsonError : "");
    }
}


TEST_F(HttpClientTest, FailuresReachTheListenerOnceWithTheirLine)
{
    struct Case
    {
        const char *name;
        std::string response;   // "silent": no answer at all
        int status;
        const char *line;       // null: no error line
    };

    // The first response promises 10 bytes but sends 3 before the stream ends. Only the silent
    // case expects a log line.
    const Case cases[] = {
        { "closed early", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", UV_EOF, nullptr },
        { "garbage", "this is not HTTP\r\n\r\n", UV_EPROTO, nullptr },
        { "silent", "silent", UV_ETIMEDOUT, "[test] read error: \"connection timed out\"" },
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        received = std::make_shared<Received>();
        // A capture per case, so lines from earlier cases are not counted.
        test::LogCapture caseLog;

        HttpTestServer server;
        server.setHandler([&](const HttpTestServer::Request &) {
            HttpTestServer::Answer a;
            a.silent = c.response == "silent";
            a.bytes  = c.response;
            return a;
        });

        // The short time-out is for the silent server; the others answer at once,
        // but a loaded machine may take longer than that to run the server's thread.
        HttpRequest request(HTTP_GET, "127.0.0.1", server.port(), "/", false, false);
        request.timeout = c.status == UV_ETIMEDOUT ? 300 : 10000;
        ASSERT_TRUE(send(std::move(request), 15000));
        // A further 50 ms of loop lets a second delivery show up before calls is checked for
        // exactly one.
        test::runLoopFor(50);

        EXPECT_EQ(received->calls, 1);
        EXPECT_EQ(received->status, c.status);
        const auto lines = test::linesWith(caseLog.plain(), "[test]");
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.line);
        }
        else {
            EXPECT_TRUE(lines.empty());
        }
    }
}


TEST_F(HttpClientTest, SilentServersDoNotPileUpConnections)
{
    HttpTestServer server;
    server.setHandler([](const HttpTestServer::Request &) {
        HttpTestServer::Answer a;
        a.silent = true;
        return a;
    });

    std::vector<std::shared_ptr<Received>> all;
    for (int i = 0; i < 5; ++i) {
        all.push_back(std::make_shared<Received>());
        // The last flag is true, as in the quiet requests below, and the final check expects none
        // of these time-outs to be logged.
        HttpRequest request(HTTP_GET, "127.0.0.1", server.port(), "/getheight", false, true);
        // 200 ms time-out for each of the five requests.
        request.timeout = 200;
        startHttpRequest(kTag, std::move(request), all.back());
    }

    // Counted as accepted, not as open at once: on a loaded machine the first
    // request may time out before the server has taken the fifth.
    ASSERT_TRUE(test::runLoopUntil([&] { return server.connections() == 5; }, 10000));
    // Every client connection must be gone before the server side is checked.
    ASSERT_TRUE(test::runLoopUntil([&] { return HttpConnection::count() == 0; }, 10000));
    EXPECT_TRUE(test::runLoopUntil([&] { return server.openConnections() == 0; }, 10000));   // closed at both ends
    for (const auto &r : all) {
        // Each listener must get UV_ETIMEDOUT.
        EXPECT_EQ(r->status, UV_ETIMEDOUT);
    }
    EXPECT_TRUE(logWith("[test]").empty());   // quiet requests say nothing
}


TEST_F(HttpClientTest, ConnectAndLookupFailures)
{
    // A free port with nothing listening, so the connection is refused.
    const uint16_t port = test::TestPeerProcess::freePort();
    ASSERT_TRUE(send(HttpRequest(HTTP_GET, "127.0.0.1", port, "/", false, false)));
    EXPECT_EQ(received->status, UV_ECONNREFUSED);
    // Exactly one line, with the tag and the quoted error text.
    EXPECT_EQ(logWith("[test] connect error: \"connection refused\"").size(), 1u);

    // Whatever host is asked for, this resolves "no-such-host" with AI_NUMERICHOST. A non-numeric
    // name with that flag fails without any network lookup.
    UvDnsBackend::setLookupFunction([](uv_loop_t *loop, uv_getaddrinfo_t *req, uv_getaddrinfo_cb cb, const char *,
                                       const char *service, const addrinfo *hints) {
        addrinfo numeric = *hints;
        numeric.ai_flags |= AI_NUMERICHOST;
        return uv_getaddrinfo(loop, req, cb, "no-such-host", service, &numeric);
    });
    // Reset so that no earlier resolver state is reused with the new lookup function.
    DnsResolver::reset();

    received = std::make_shared<Received>();
    ASSERT_TRUE(send(HttpRequest(HTTP_GET, "node.invalid", 18081, "/", false, false)));
    EXPECT_LT(received->status, 0);
    EXPECT_EQ(logWith("[test] DNS error: \"").size(), 1u);

    received = std::make_shared<Received>();
    // A quiet request: logWith scans the whole fixture log, so a count still at 1 means this
    // failure added no line.
    ASSERT_TRUE(send(HttpRequest(HTTP_GET, "node.invalid", 18081, "/", false, true)));
    EXPECT_LT(received->status, 0);
    EXPECT_EQ(logWith("[test] DNS error: \"").size(), 1u);   // quiet: no second line
}


TEST_F(HttpClientTest, AListenerThatIsGoneHearsNothing)
{
    HttpTestServer server;
    server.setHandler([](const HttpTestServer::Request &) {
        HttpTestServer::Answer a;
        a.silent = true;
        return a;
    });

    auto gone = std::make_shared<Received>();
    Received *raw = gone.get();
    startHttpRequest(kTag, HttpRequest(HTTP_GET, "127.0.0.1", server.port(), "/", false, false), gone);
    // The server has the request and stays silent, so the listener has not been called yet.
    ASSERT_TRUE(test::runLoopUntil([&] { return server.requestCount() == 1; }, 3000));
    EXPECT_EQ(raw->calls, 0);
    // The test's owning pointer is dropped; raw is only read before this.
    gone.reset();

    // closeAll ends the pending request, and 50 ms of loop give any delivery the chance to run
    // while the test is still up.
    HttpConnection::closeAll();
    test::runLoopFor(50);
}


// The HTTPS client against openssl s_server, which answers GET with a page
// (HTTP/1.0, to the end of the stream).
class HttpsClientTest : public HttpClientTest
{
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        serve(cert);
    }

    // Replaces the server with one that presents the certificate.
    void serve(const test::TestCertificate &certificate)
    {
        // The old server process is dropped before a new port is chosen.
        server.reset();
        port = test::TestPeerProcess::freePort();
        // -www makes s_server answer a GET with a page. Its log goes to the fixture certificate's
        // directory, whichever certificate is served.
        server = std::make_unique<test::TestPeerProcess>(
            std::vector<std::string>{ "/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                      certificate.certFile(), "-key", certificate.keyFile(), "-www", "-quiet" },
            cert.dir() + "/s_server.log");
        // Connecting fails until the process listens, so this waits up to 5 s for the port.
        ASSERT_TRUE(test::TestPeerProcess::waitForPort(port, 5000));
    }

    // The first flag, false in every plain-HTTP request, is true here; the pin defaults to empty.
    HttpRequest get(const char *host, const std::string &pin = "") const
    {
        HttpRequest request(HTTP_GET, host, port, "/", true, false);
        request.fingerprint = pin.c_str();
        return request;
    }

    test::TestCertificate cert;
    uint16_t port = 0;
    std::unique_ptr<test::TestPeerProcess> server;
};


TEST_F(HttpsClientTest, ASelfSignedServerIsRefusedUnlessPinned)
{
    ASSERT_TRUE(send(get("127.0.0.1")));
    // With no pin, the self-signed certificate fails verification with UV_EPROTO.
    EXPECT_EQ(received->status, UV_EPROTO);
    EXPECT_EQ(logWith("Failed to verify server certificate: \"self-signed certificate\"").size(), 1u);
    // One line names the peer as address:port.
    EXPECT_EQ(logWith("[127.0.0.1:" + std::to_string(port) + "]").size(), 1u);
}


TEST_F(HttpsClientTest, APinInAnyCaseIsHonoured)
{
    // An upper-cased copy of the certificate's fingerprint.
    std::string upper = cert.fingerprint();
    for (auto &c : upper) {
        c = static_cast<char>(toupper(c));
    }

    ASSERT_TRUE(send(get("127.0.0.1", upper)));
    EXPECT_EQ(received->status, 200);
    EXPECT_NE(received->body.find("s_server"), std::string::npos);
    // The fingerprint reported back equals cert.fingerprint(), whatever case the pin used.
    EXPECT_EQ(received->fingerprint, cert.fingerprint());
    // The negotiated version is reported and starts with "TLSv1.".
    EXPECT_EQ(received->version.rfind("TLSv1.", 0), 0u);
}


TEST_F(HttpsClientTest, AWrongPinIsRefusedWithBothFingerprints)
{
    // A pin of 64 'a' characters does not match the certificate.
    ASSERT_TRUE(send(get("127.0.0.1", std::string(64, 'a'))));
    EXPECT_EQ(received->status, UV_EPROTO);
    EXPECT_EQ(logWith("Failed to verify server certificate fingerprint").size(), 1u);
    // The log names both the fingerprint seen and the one configured.
    EXPECT_EQ(logWith("\"" + cert.fingerprint() + "\" was given").size(), 1u);
    EXPECT_EQ(logWith("\"" + std::string(64, 'a') + "\" was configured").size(), 1u);
}


TEST_F(HttpsClientTest, ATrustedChainMustNameTheHost)
{
    // The server presents the certificate of the process's trust store.
    serve(test::trustedCertificate());

    // With no pin, the trusted chain passes for 127.0.0.1.
    ASSERT_TRUE(send(get("127.0.0.1")));
    EXPECT_EQ(received->status, 200);

    received = std::make_shared<Received>();
    // The same certificate fails the host-name check when the host is "localhost".
    ASSERT_TRUE(send(get("localhost")));
    EXPECT_EQ(received->status, UV_EPROTO);
    EXPECT_EQ(logWith("Failed to verify server certificate: \"hostname mismatch\"").size(), 1u);
}
