/*
 * Tests TLS settings and the server that can speak TLS. Covered are the forms of the settings
 * section, generating a self-signed pair into the working directory, refusing to overwrite files
 * or follow links, context failures from bad options, and one port serving TLS and plain HTTP.
 * Each test runs in a fresh temporary directory that SetUp enters and TearDown leaves and removes,
 * because generation writes to the working directory. openssl and curl run on worker threads
 * through std::async, while wait() keeps the event loop running so the server can answer.
 */
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corvex/network/LogCapture.h"
#include "corvex/network/PoolClientRecorder.h"
#include "corvex/network/StratumTestPool.h"
#include "corvex/network/TestPeerProcess.h"
#include "corvex/http/HttpConnection.h"
#include "corvex/http/HttpListenerProxy.h"
#include "corvex/http/HttpMessage.h"
#include "corvex/http/HttpReply.h"
#include "corvex/http/HttpsServer.h"
#include "corvex/http/TcpListener.h"
#include "corvex/http/TlsServerContext.h"
#include "corvex/runtime/TlsSettings.h"

using namespace corvex;

namespace {

rapidjson::Document json(const std::string &text)
{
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return doc;
}


std::string write(const TlsSettings &settings)
{
    rapidjson::Document doc;
    // toJSON builds the value with the document's allocator, and it is written out compactly.
    rapidjson::Value value = settings.toJSON(doc);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}


std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}


// Runs a command through the shell on its own thread; its output (both streams).
std::future<std::string> run(const std::string &command)
{
    // std::launch::async forces a separate thread, so the command runs while the caller drives the
    // event loop.
    return std::async(std::launch::async, [command] { return test::TestPeerProcess::outputOf(command); });
}


std::string wait(std::future<std::string> &future)
{
    // Readiness is polled with a zero timeout for up to 10000 ms. If still not ready, get() then
    // blocks.
    test::runLoopUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
    return future.get();
}


// Runs each test in a fresh folder: generation writes to the working directory.
class TlsServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/corvex-tlsgen-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created path.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }

    void TearDown() override
    {
        // The old directory is restored before the temporary one is removed.
        EXPECT_EQ(chdir(previous), 0);
        EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }

    bool exists(const char *name) const { return access(name, F_OK) == 0; }

    std::string dir;
    char previous[4096]{};
    test::LogCapture log;
};

} // namespace


TEST_F(TlsServerTest, ReadingTheSectionWritesNothing)
{
    // A boolean, a string, an empty object and an object naming a cert all enable TLS and ask for
    // a certificate.
    for (const char *text : { "true", "\"example\"", "{}", "{\"cert\":\"a.pem\"}" }) {
        TlsSettings settings(json(text));
        EXPECT_TRUE(settings.isEnabled()) << text;
        EXPECT_TRUE(settings.wantsCertificate()) << text;
    }

    // Constructing settings alone creates neither file.
    EXPECT_FALSE(exists(TlsSettings::kCertFile));
    EXPECT_FALSE(exists(TlsSettings::kCertKeyFile));
}


// As openssl x509 shows it: version 1, serial 1, no extensions, RSA 2048
// signed with SHA-256, "localhost" without a common name in the section.
TEST_F(TlsServerTest, TheGeneratedCertificateAsOpensslShowsIt)
{
    TlsSettings settings(json("true"));
    ASSERT_TRUE(settings.ensureCertificate());

    // get() blocks without running the loop, which works here because no server is involved.
    const std::string x509 = run("/usr/bin/openssl x509 -in cert.pem -noout -text").get();
    for (const char *text : { "Version: 1 (0x0)", "Serial Number: 1 (0x1)", "Signature Algorithm: sha256WithRSAEncryption",
                              "Issuer: CN = localhost", "Subject: CN = localhost", "Public-Key: (2048 bit)" }) {
        EXPECT_NE(x509.find(text), std::string::npos) << text << "\n" << x509;
    }
    EXPECT_EQ(x509.find("X509v3 extensions"), std::string::npos);
}


TEST_F(TlsServerTest, ExistingFilesAreNeverReplaced)
{
    {
        // The temporary stream is flushed and closed at the end of this statement, before
        // generation looks at the file.
        std::ofstream("cert.pem") << "precious";
    }
    TlsSettings settings(json("true"));
    // An existing cert.pem makes generation fail without touching it, writing no key, and logging
    // one line.
    EXPECT_FALSE(settings.ensureCertificate());
    EXPECT_EQ(slurp("cert.pem"), "precious");
    EXPECT_FALSE(exists("cert_key.pem"));
    EXPECT_TRUE(settings.cert().isEmpty());
    EXPECT_EQ(test::linesWith(log.plain(), "unable to write certificate to disk.").size(), 1u);

    // A link where the key would go is not followed.
    ASSERT_EQ(unlink("cert.pem"), 0);
    // The link points to a path that does not exist, so following it would create "elsewhere".
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), "cert_key.pem"), 0);
    EXPECT_FALSE(settings.ensureCertificate());
    EXPECT_FALSE(exists("elsewhere"));
    EXPECT_FALSE(exists("cert.pem"));
}


TEST_F(TlsServerTest, SectionFormsAndDisabledTls)
{
    // "cert_key" wins over "cert-key"; a value of no known form disables TLS.
    EXPECT_STREQ(TlsSettings(json("{\"cert_key\":\"a\",\"cert-key\":\"b\"}")).certKey().data(), "a");
    EXPECT_FALSE(TlsSettings(json("42")).isEnabled());
    // Disabled settings write every field other than enabled as null.
    EXPECT_EQ(write(TlsSettings(json("42"))),
              "{\"enabled\":false,\"protocols\":null,\"cert\":null,\"cert_key\":null,\"ciphers\":null,"
              "\"ciphersuites\":null,\"dhparam\":null}");

    TlsSettings disabled(json("{\"enabled\":false}"));
    // With TLS disabled, ensureCertificate succeeds without writing anything, and no context is
    // built.
    EXPECT_TRUE(disabled.ensureCertificate());
    EXPECT_FALSE(exists("cert.pem"));
    EXPECT_EQ(TlsServerContext::create(disabled), nullptr);
}


TEST_F(TlsServerTest, ContextFailures)
{
    test::TestCertificate cert;
    const std::string files = "\"cert\":\"" + cert.certFile() + "\",\"cert_key\":\"" + cert.keyFile() + "\"";

    // built says whether a context should result, and line gives the one expected failure message,
    // or none. A bad cipher list is only logged, while a bad ciphersuite or dhparam stops
    // creation.
    const struct
    {
        std::string extra;
        bool built;
        const char *line;
    } cases[] = {
        { "", true, nullptr },
        { ",\"protocols\":\"TLSv1.3\"", true, nullptr },
        { ",\"ciphers\":\"NO-SUCH-CIPHER\"", true, "SSL_CTX_set_cipher_list(\"NO-SUCH-CIPHER\") failed." },
        { ",\"ciphersuites\":\"NO_SUCH_SUITE\"", false, "SSL_CTX_set_ciphersuites(\"NO_SUCH_SUITE\") failed." },
        { ",\"dhparam\":\"/nonexistent/dh.pem\"", false, "PEM_read_bio_Parameters(\"/nonexistent/dh.pem\") failed." },
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.extra);
        // A capture per case keeps earlier cases' failure lines out of the count.
        test::LogCapture caseLog;
        std::unique_ptr<TlsServerContext> ctx(TlsServerContext::create(TlsSettings(json("{" + files + c.extra + "}"))));
        EXPECT_EQ(ctx != nullptr, c.built);
        const auto lines = test::linesWith(caseLog.plain(), "failed.");
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.line);
        }
        else {
            EXPECT_TRUE(lines.empty());
        }
    }

    test::LogCapture missingLog;
    EXPECT_EQ(TlsServerContext::create(TlsSettings(json("{\"cert\":\"${HOME}/none.pem\",\"cert_key\":\"k\"}"))), nullptr);
    // "${HOME}" is not expanded and appears literally in the log.
    EXPECT_EQ(test::linesWith(missingLog.plain(), "SSL_CTX_use_certificate_chain_file(\"${HOME}/none.pem\") failed.").size(), 1u);
}


namespace {

// An API-like server on the generated pair: answers every request with 200 "{}".
struct OnePort : IHttpDataListener
{
    explicit OnePort(const TlsSettings &settings)
    {
        // setTls returns whether TLS was enabled, and it runs before the listener exists so any
        // connection sees the setting.
        tls      = https->setTls(settings);
        listener = std::make_unique<TcpListener>("127.0.0.1", 0, https.get());
        port     = listener->bind();
    }

    ~OnePort() override
    {
        // The listener goes first, since it was given a raw pointer to https.
        listener.reset();
        https.reset();
    }

    void onHttpData(const HttpMessage &data) override
    {
        // version() is null on a plain connection, which is recorded as "plain".
        versions.push_back(data.version() ? data.version() : "plain");
        HttpReply reply(data.id);
        reply.setHeader("Content-Type", "application/json");
        reply.end("{}");
    }

    std::shared_ptr<HttpListenerProxy> proxy = std::make_shared<HttpListenerProxy>(this);
    std::unique_ptr<HttpsServer> https       = std::make_unique<HttpsServer>(proxy);
    std::unique_ptr<TcpListener> listener;
    bool tls = false;
    int port = 0;
    std::vector<std::string> versions;
};

} // namespace


TEST_F(TlsServerTest, OnePortSpeaksTlsAndPlainHttp)
{
    OnePort server(TlsSettings(json("true")));
    ASSERT_TRUE(server.tls);
    ASSERT_GT(server.port, 0);
    const std::string port = std::to_string(server.port);

    // echo gives s_client an empty stdin, so it exits after the handshake without sending a
    // request.
    auto sclient = run("echo | /usr/bin/openssl s_client -connect 127.0.0.1:" + port + " -brief");
    const std::string handshake = wait(sclient);
    EXPECT_NE(handshake.find("Protocol version: TLSv1.3"), std::string::npos) << handshake;
    EXPECT_NE(handshake.find("CN = localhost"), std::string::npos);

    auto plain = run("/usr/bin/curl -s -i http://127.0.0.1:" + port + "/1/summary");
    // Plain HTTP on the same port gets the full reply, with "Connection: close" added.
    EXPECT_EQ(wait(plain), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\nContent-Type: application/json\r\n\r\n{}");

    // -k accepts the self-signed certificate, and without -i only the body is printed.
    auto secure = run("/usr/bin/curl -s -k https://127.0.0.1:" + port + "/1/summary");
    EXPECT_EQ(wait(secure), "{}");

    // The handshake-only s_client sends no request, so just the two curl requests are recorded,
    // plain first.
    ASSERT_EQ(server.versions.size(), 2u);
    EXPECT_EQ(server.versions[0], "plain");
    EXPECT_EQ(server.versions[1], "TLSv1.3");
}


TEST_F(TlsServerTest, WithoutTlsAHandshakeIsParsedAsHttpAndRefused)
{
    OnePort server(TlsSettings(json("{\"enabled\":false}")));
    ASSERT_FALSE(server.tls);

    // Without TLS, the handshake bytes go to the HTTP parser, fail, and the connection closes with
    // no reply.
    auto sclient = run("echo | /usr/bin/openssl s_client -connect 127.0.0.1:" + std::to_string(server.port) + " -brief");
    const std::string out = wait(sclient);
    EXPECT_EQ(out.find("Protocol version"), std::string::npos) << out;
    EXPECT_TRUE(server.versions.empty());
    EXPECT_FALSE(exists("cert.pem"));
}
