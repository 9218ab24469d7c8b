// The HTTP API as a client sees it: curl against a kernel whose API core
// serves the summary and the configuration routes (status codes and exact
// bodies), the access rules, the cross-origin preflight, and what the
// configuration routes show and let change.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <rapidjson/document.h>
#include <uv.h>

#include "../network/CurlReply.h"
#include "../network/LoopRunner.h"
#include "../network/PrivateHome.h"
#include "../network/TestPeerProcess.h"
#include "KernelTestSupport.h"
#include "corvex/core/ApiCore.h"
#include "corvex/core/BaseKernel.h"
#include "corvex/core/HttpApiServer.h"
#include "corvex/core/RuntimeConfig.h"
#include "corvex/http/HttpConnection.h"
#include "corvex/http/HttpsServer.h"
#include "corvex/runtime/ApiCall.h"
#include "corvex/runtime/IApiRequestListener.h"
#include "corvex/runtime/ILogSink.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OptionTransform.h"
#include "corvex/runtime/ProcessInfo.h"

using namespace corvex;
using test::apiRefusal;
using test::CurlReply;
using test::runUntil;
using test::TestConfig;

namespace {


// Log sink that keeps only the plain (uncoloured) form of each line, so tests can search log text
// without escape codes getting in the way.
class Lines : public ILogSink
{
public:
    explicit Lines(std::vector<std::string> *out) : m_out(out) {}
    // The text starts at line + offset. The last byte before size is left out, so offset 4 and
    // size 10 store the 5 bytes from line + 4.
    void print(uint64_t, int, const char *line, size_t offset, size_t size, bool colors) override
    {
        if (!colors) {
            m_out->emplace_back(line + offset, size - offset - 1);
        }
    }

private:
    // Points at the fixture's m_lines. TearDown destroys the Logger before the fixture and its
    // vector go away.
    std::vector<std::string> *m_out;
};






// The API listens on loopback with port 0, so the OS picks a free port that port() reads back. The
// token is "secret" and the API is not restricted. The pool carries a password and a
// spend-secret-key so the configuration tests can check that GET masks them.
const char *const kConfig = R"({
    "pools": [{"url": "pool.invalid:3333", "user": "wallet", "pass": "pool-pass",
               "spend-secret-key": "0101010101010101010101010101010101010101010101010101010101010101"}],
    "http": {"enabled": true, "host": "127.0.0.1", "port": 0, "access-token": "secret", "restricted": false},
    "autosave": false,
    "colors": false
})";


// Each test gets a private home as its working directory. start() writes the configuration there
// and boots a kernel, and curl() talks to it while this thread runs the default loop. TearDown
// undoes all of this in reverse order.
class HttpApiTest : public ::testing::Test
{
protected:
    // Files the kernel writes by relative path (the configuration, TLS files) land inside the
    // private home.
    void SetUp() override
    {
        m_home.reset(new test::PrivateHome("corvex-api"));
        m_dir = m_home->path();
        ASSERT_FALSE(m_dir.empty());
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
    }

    void TearDown() override
    {
        // The kernel is stopped before it is destroyed, so the listener and its connections begin
        // closing while the object still exists.
        if (m_kernel) {
            m_kernel->stop();
            m_kernel.reset();
        }
        // Waits up to two seconds for every HTTP connection to be gone, so none carries over into
        // the next test.
        runUntil([] { return HttpConnection::count() == 0; }, 2000);
        if (Logger::exists()) {
            Logger::destroy();
        }
        // One non-blocking pass lets pending close callbacks on the default loop run after the
        // logger is gone.
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
        // kConfig turns colours off process-wide; this restores the global for later tests.
        Logger::colorsEnabled = true;
        // The home goes last, after everything that might still write into it.
        m_home.reset();
    }

    // Writes config.json, builds argv as "corvex -c <dir>/config.json --data-dir=<dir>" with a
    // null terminator, then runs init and start on a fresh kernel.
    BaseKernel &start(const std::string &config)
    {
        {
            // The temporary stream is closed, and so flushed, at the end of this block, before the
            // kernel reads the file.
            std::ofstream(m_dir + "/config.json") << config;
        }
        // The strings live in a member because m_argv holds pointers into them for as long as
        // ProcessInfo is in use.
        m_storage = { "corvex", "-c", m_dir + "/config.json", "--data-dir=" + m_dir };
        for (auto &a : m_storage) {
            m_argv.push_back(a.data());
        }
        m_argv.push_back(nullptr);
        m_process = std::make_unique<ProcessInfo>(static_cast<int>(m_storage.size()), m_argv.data());
        // The factory makes the kernel build a TestConfig, which writes only runtime members, plus
        // a default OptionTransform.
        m_kernel  = std::make_unique<BaseKernel>(*m_process, ConfigFactory{ [] { return new TestConfig(); },
                                                                          [] { return std::make_unique<OptionTransform>(); } });
        // The sink is added before init so that start-up lines such as "HTTP API ..." are
        // captured.
        Logger::add(new Lines(&m_lines));
        m_kernel->init();
        m_kernel->start();
        return *m_kernel;
    }

    // This is the port the server actually bound; with port 0 in the configuration it is the one
    // the OS assigned.
    uint16_t port() const { return m_kernel->api()->httpServer()->port(); }

    // curl on its own thread while the loop serves; the reply's status line,
    // head and body.
    CurlReply curl(const std::string &method, const std::string &path, const std::string &headers = "",
                   const std::string &body = "")
    {
        // Headers are pasted raw into a shell command, so callers pass ready-quoted -H options. -s
        // silences progress and -i puts the response head in the output.
        std::string cmd = "/usr/bin/curl -s -i -X " + method + " " + headers;
        if (!body.empty()) {
            // The body is wrapped in single quotes, so a body must not contain one.
            cmd += " --data-binary '" + body + "'";
        }
        cmd += " http://127.0.0.1:" + std::to_string(port()) + path;

        // curl runs on another thread because this thread's loop serves the request; waiting for
        // it here without running the loop would never finish.
        auto future = std::async(std::launch::async, [cmd] { return test::TestPeerProcess::outputOf(cmd); });
        // Drives the loop for up to ten seconds until curl's output is ready.
        runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
        return CurlReply::parse(future.get());
    }

    // Returns the captured log lines that contain the text, in logging order.
    std::vector<std::string> linesWith(const std::string &text) const
    {
        std::vector<std::string> out;
        for (const auto &l : m_lines) {
            if (l.find(text) != std::string::npos) {
                out.push_back(l);
            }
        }
        return out;
    }

    std::unique_ptr<test::PrivateHome> m_home;
    std::string m_dir;
    std::vector<std::string> m_storage;
    std::vector<char *> m_argv;
    std::unique_ptr<ProcessInfo> m_process;
    std::unique_ptr<BaseKernel> m_kernel;
    // Plain log lines collected by the Lines sink for the whole test.
    std::vector<std::string> m_lines;
};



// The exact scheme spelling and token the API accepts; the table below shows that other spellings
// are refused.
const std::string kAuth = "-H 'Authorization: Bearer secret'";
const std::string kJson = "-H 'Content-Type: application/json'";

} // namespace


TEST_F(HttpApiTest, RequestsAndTheirAnswers)
{
    // Taken before start so that the reported uptime can be bounded from above.
    const auto begun = std::chrono::steady_clock::now();
    start(kConfig);
    ASSERT_GT(port(), 0);

    // One request per row with the status and body it must get. The third to fifth rows show that
    // the scheme is matched case-sensitively and the token only as a whole: "bearer", "secret1"
    // and "secre" each get 403.
    const struct
    {
        const char *method;
        const char *path;
        std::string headers;
        std::string body;
        int status;
        std::string reply;   // exact body; "*" for any
    } cases[] = {
        { "GET", "/1/summary", "", "", 401, apiRefusal(401, "Unauthorized") },
        { "GET", "/1/summary", "-H 'Authorization: bearer secret'", "", 403, apiRefusal(403, "Forbidden") },
        { "GET", "/1/summary", "-H 'Authorization: Bearer secret1'", "", 403, apiRefusal(403, "Forbidden") },
        { "GET", "/1/summary", "-H 'Authorization: Bearer secre'", "", 403, apiRefusal(403, "Forbidden") },
        { "GET", "/1/summary", kAuth, "", 200, "*" },
        { "GET", "/2/nothing", kAuth, "", 404, apiRefusal(404, "Not Found") },
        { "PATCH", "/1/summary", kAuth, "", 405, apiRefusal(405, "Method Not Allowed") },
        { "POST", "/1/config", kAuth + " -H 'Content-Type: text/plain'", "{}", 415, apiRefusal(415, "Unsupported Media Type") },
        { "POST", "/json_rpc", kAuth + " " + kJson, "{\"method\":\"nothing\",\"id\":7}", 200,
          "{\n    \"error\": {\n        \"code\": -32601,\n        \"message\": \"Method not found\"\n    },\n"
          "    \"jsonrpc\": \"2.0\",\n    \"id\": 7\n}" },
        { "POST", "/json_rpc", kAuth + " " + kJson, "not json", 200,
          "{\n    \"error\": {\n        \"code\": -32700,\n        \"message\": \"Parse error\"\n    },\n"
          "    \"jsonrpc\": \"2.0\",\n    \"id\": null\n}" },
        { "POST", "/json_rpc", kAuth + " " + kJson, "{\"id\":\"a\"}", 200,
          "{\n    \"error\": {\n        \"code\": -32600,\n        \"message\": \"Invalid Request\"\n    },\n"
          "    \"jsonrpc\": \"2.0\",\n    \"id\": \"a\"\n}" },
        { "GET", "/favicon.ico", "", "", 404, "" },
        { "OPTIONS", "/anything", "", "", 200, "" },
    };

    for (const auto &c : cases) {
        // Labels any failure with the request that caused it.
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.headers);
        const CurlReply reply = curl(c.method, c.path, c.headers, c.body);
        EXPECT_EQ(reply.status, c.status);
        // Only the summary row uses "*", since its body varies between runs.
        if (c.reply != "*") {
            EXPECT_EQ(reply.body, c.reply);
        }

        // Every reply of the API core carries the cross-origin headers; the icon's does not.
        const bool icon = std::string(c.path) == "/favicon.ico";
        EXPECT_EQ(reply.head.find("Access-Control-Allow-Origin: *") != std::string::npos, !icon);
        // Only 200 replies with an expected body get the full header check. The summary and the
        // three json_rpc rows qualify; the OPTIONS row, status 200 with body "", is skipped.
        if (c.status != 200 || c.reply.empty()) {
            continue;
        }
        EXPECT_NE(reply.head.find("Access-Control-Allow-Methods: GET, PUT, POST, DELETE"), std::string::npos);
        EXPECT_NE(reply.head.find("Access-Control-Allow-Headers: Authorization, Content-Type"), std::string::npos);
        EXPECT_NE(reply.head.find("Content-Type: application/json"), std::string::npos);
    }

    // A preflight reply carries neither a length nor a type header.
    const CurlReply options = curl("OPTIONS", "/x");
    EXPECT_EQ(options.head.find("\r\nContent-Length:"), std::string::npos) << options.head;
    EXPECT_EQ(options.head.find("\r\nContent-Type:"), std::string::npos);

    // The summary: identity, uptime, mode, resources and features.
    const CurlReply summary = curl("GET", "/2/summary", kAuth);
    // The summary must list its first six members in this order; the loop stops after six or at
    // the end of the object.
    rapidjson::Document doc;
    doc.Parse(summary.body.c_str());
    ASSERT_TRUE(doc.IsObject()) << summary.body;
    const char *members[] = { "id", "worker_id", "uptime", "restricted", "resources", "features" };
    size_t i = 0;
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd() && i < 6; ++it, ++i) {
        EXPECT_STREQ(it->name.GetString(), members[i]);
    }
    EXPECT_FALSE(doc["restricted"].GetBool());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun).count();
    // Uptime is in whole seconds; one second of slack covers rounding across the start.
    EXPECT_LE(doc["uptime"].GetUint64(), static_cast<uint64_t>(seconds) + 1);
    EXPECT_GT(doc["resources"]["memory"]["total"].GetUint64(), 0u);
    EXPECT_GT(doc["resources"]["memory"]["resident_set_memory"].GetUint64(), 0u);
    EXPECT_EQ(doc["resources"]["load_average"].Size(), 3u);
    EXPECT_GT(doc["resources"]["hardware_concurrency"].GetUint(), 0u);
    // The features array must match exactly, up to the closing brace at the end of the body.
    EXPECT_EQ(summary.body.substr(summary.body.find("\"features\"")),
              "\"features\": [\"api\", \"http\", \"hwloc\", \"tls\", \"opencl\", \"cuda\"]\n}");

    // Refusals are logged as access lines at error level.
    EXPECT_EQ(linesWith("127.0.0.1 PATCH /1/summary 405 ").size(), 1u);
    // The listener announces its address and port exactly once at start-up.
    EXPECT_EQ(linesWith("HTTP API     127.0.0.1:" + std::to_string(port())).size(), 1u);
}


TEST_F(HttpApiTest, ConfigurationShowsNoSecretAndKeepsItsPaths)
{
    // Starts the kernel from kConfig, whose pool password, spend-secret-key and access token must
    // not appear in plain text through the API.
    BaseKernel &kernel = start(kConfig);

    const CurlReply shown = curl("GET", "/1/config", kAuth);
    ASSERT_EQ(shown.status, 200);
    // "secret" is searched with its quotes so that it does not match inside the key name
    // "spend-secret-key".
    for (const char *secret : { "pool-pass", "0101010101010101", "\"secret\"" }) {
        EXPECT_EQ(shown.body.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(shown.body.find("\"pass\": \"********\""), std::string::npos);
    EXPECT_NE(shown.body.find("\"access-token\": \"********\""), std::string::npos);
    EXPECT_NE(shown.body.find("\"spend-secret-key\": \"********\""), std::string::npos);

    // Paths the program loads or writes: refused, nothing changes.
    const std::string refusedBodies[] = {
        R"({"pools":[{"url":"pool.invalid:3333"}],"log-file":"/tmp/elsewhere.log"})",
        R"({"pools":[{"url":"pool.invalid:3333"}],"tls":{"cert":"/etc/passwd","cert_key":"/etc/shadow"}})",
        R"({"pools":[{"url":"pool.invalid:3333"}],"opencl":{"loader":"/tmp/evil.so"}})",
        R"({"pools":[{"url":"pool.invalid:3333"}],"cuda":{"loader":"/tmp/evil.so"}})",
    };
    // Every body that sets a file path (log file, TLS certificate and key, loaders) gets 400 with
    // the fixed refusal body.
    for (const auto &body : refusedBodies) {
        const CurlReply reply = curl("PUT", "/1/config", kAuth + " " + kJson, body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, apiRefusal(400, "Bad Request"));
    }
    // The refused log-file path was not applied.
    EXPECT_TRUE(kernel.config()->logFile().isEmpty());
    // Each refusal is logged; this checks the log-file refusal's line appears exactly once.
    EXPECT_EQ(linesWith("API update refused: \"log-file\" cannot be changed over the API").size(), 1u);

    // What GET showed goes back unchanged: the masks keep the secrets.
    std::string body = shown.body;
    // Swaps the print-time pair up to the next comma, so "\"print-time\": 60" becomes
    // "\"print-time\": 30". This needs print-time to be followed by another member.
    const size_t at  = body.find("\"print-time\": ");
    ASSERT_NE(at, std::string::npos);
    body.replace(at, body.find(',', at) - at, "\"print-time\": 30");
    const CurlReply put = curl("PUT", "/1/config", kAuth + " " + kJson, body);
    EXPECT_EQ(put.status, 204) << put.body;
    // The update may be applied after the reply, so the loop runs until the new value shows.
    ASSERT_TRUE(runUntil([&] { return kernel.config()->printTime() == 30; }));
    // The masks sent back left the stored token and pool password as they were.
    EXPECT_STREQ(kernel.config()->http().accessToken().data(), "secret");
    EXPECT_STREQ(kernel.config()->pools().data()[0].password().data(), "pool-pass");

    // The listener restarts when the http section changes, not for the tls section alone.
    EXPECT_EQ(curl("GET", "/1/summary", kAuth).status, 200);
    // Still one listener line: changing print-time did not restart the listener.
    EXPECT_EQ(linesWith("HTTP API ").size(), 1u);

    std::string tlsOnly = body;
    const std::string noProtocols = "\"protocols\": null";
    // This relies on GET showing the TLS protocols as null; the replacement makes the tls section
    // the only one that differs.
    tlsOnly.replace(tlsOnly.find(noProtocols), noProtocols.size(), "\"protocols\": \"TLSv1.3\"");
    ASSERT_EQ(curl("PUT", "/1/config", kAuth + " " + kJson, tlsOnly).status, 204);
    // protocols() turns non-zero once "TLSv1.3" has been applied.
    ASSERT_TRUE(runUntil([&] { return kernel.config()->tls().protocols() != 0; }));
    EXPECT_EQ(linesWith("HTTP API ").size(), 1u);

    std::string newToken = tlsOnly;
    const std::string masked = "\"access-token\": \"********\"";
    // Replacing the token's mask with a real value changes the http section.
    newToken.replace(newToken.find(masked), masked.size(), "\"access-token\": \"another\"");
    ASSERT_EQ(curl("PUT", "/1/config", kAuth + " " + kJson, newToken).status, 204);
    // A second "HTTP API" line marks the restart that follows the http change.
    ASSERT_TRUE(runUntil([&] { return linesWith("HTTP API ").size() == 2; }));
    // The old token is now refused with 403 and the new one accepted.
    EXPECT_EQ(curl("GET", "/1/summary", kAuth).status, 403);
    EXPECT_EQ(curl("GET", "/1/summary", "-H 'Authorization: Bearer another'").status, 200);
}


TEST_F(HttpApiTest, RestrictedModeWithAndWithoutToken)
{
    // No host and no token are given, and the http section's restricted default applies.
    start(R"({"pools": [{"url": "pool.invalid:3333"}], "http": {"enabled": true, "port": 0}, "autosave": false})");

    // Without a configured token, a request with no Authorization header reads the summary, while
    // any bearer value gets 401. The configuration routes and json_rpc get 403, and the preflight
    // stays open.
    EXPECT_EQ(curl("GET", "/1/summary").status, 200);
    EXPECT_EQ(curl("GET", "/1/summary", "-H 'Authorization: Bearer x'").status, 401);
    EXPECT_EQ(curl("GET", "/1/config").status, 403);
    EXPECT_EQ(curl("PUT", "/1/config", kJson, "{}").status, 403);
    EXPECT_EQ(curl("POST", "/json_rpc", kJson, "{\"method\":\"pause\"}").status, 403);
    EXPECT_EQ(curl("OPTIONS", "/1/config").status, 200);

    // Bound to the loopback address when no host is configured.
    EXPECT_EQ(linesWith("HTTP API     127.0.0.1:").size(), 1u);
}


TEST_F(HttpApiTest, ABusyPortIsRetriedEveryTenTicks)
{
    // Hold a port, then configure the API on it.
    uv_tcp_t holder;
    // A libuv listener bound to an OS-chosen loopback port holds that port so the kernel's bind
    // fails.
    uv_tcp_init(uv_default_loop(), &holder);
    sockaddr_in addr{};
    uv_ip4_addr("127.0.0.1", 0, &addr);
    ASSERT_EQ(uv_tcp_bind(&holder, reinterpret_cast<const sockaddr *>(&addr), 0), 0);
    ASSERT_EQ(uv_listen(reinterpret_cast<uv_stream_t *>(&holder), 1, [](uv_stream_t *, int) {}), 0);
    int size = sizeof(addr);
    uv_tcp_getsockname(&holder, reinterpret_cast<sockaddr *>(&addr), &size);
    // The port is read back from the socket in network byte order.
    const int busy = ntohs(addr.sin_port);

    BaseKernel &kernel = start(R"({"pools": [{"url": "pool.invalid:3333"}], "http": {"enabled": true, "port": )" +
                               std::to_string(busy) + "}, \"autosave\": false}");
    // Start-up does not fail outright: the server stays off and logs the address with "address
    // already in use".
    EXPECT_FALSE(kernel.api()->httpServer()->isListening());
    EXPECT_EQ(linesWith("HTTP API     127.0.0.1:" + std::to_string(busy) + " address already in use").size(), 1u);

    // Closing the holder and making one loop pass completes the close, so the port is free again.
    uv_close(reinterpret_cast<uv_handle_t *>(&holder), nullptr);
    uv_run(uv_default_loop(), UV_RUN_NOWAIT);

    // The network's timer is the only clock: a second of the loop alone adds no tick.
    test::runLoopFor(1100);
    EXPECT_FALSE(kernel.api()->httpServer()->isListening());

    // Ticks one to nine leave the server off; the tenth retries the bind and succeeds on the same
    // port.
    for (int i = 0; i < 9; ++i) {
        kernel.api()->tick();
    }
    EXPECT_FALSE(kernel.api()->httpServer()->isListening());
    kernel.api()->tick();
    EXPECT_TRUE(kernel.api()->httpServer()->isListening());
    EXPECT_EQ(port(), busy);
    EXPECT_EQ(curl("GET", "/1/summary").status, 200);
}


namespace {

// Records what a listener sees of each call and ends it with 204.
struct Probe : IApiRequestListener
{
    // Records the call's version, accepts it, records the body's "a" member, or -1 when the body
    // is not an object or lacks "a", then ends the call with 204.
    void onRequest(ApiCall &call) override
    {
        versions.push_back(call.version());
        call.accept();
        const rapidjson::Value &json = call.json();
        values.push_back(json.IsObject() && json.HasMember("a") ? json["a"].GetInt() : -1);
        call.done(204);
    }

    // API version of each call, in arrival order.
    std::vector<int> versions;
    // Value of "a" per call, or -1.
    std::vector<int> values;
};

} // namespace


TEST_F(HttpApiTest, WhatListenersSeeOfACall)
{
    BaseKernel &kernel = start(kConfig);
    Probe probe;
    // The probe is registered before any request is sent, so it sees all three.
    kernel.api()->addListener(&probe);

    const CurlReply twoShort = curl("GET", "/2/", kAuth);
    const CurlReply two      = curl("GET", "/2/xy", kAuth);
    // The body holds a block comment and a line comment; the parser accepts both and still finds
    // "a": 5.
    const CurlReply comment  = curl("PUT", "/probe", kAuth + " " + kJson, "{/* a comment */ \"a\": 5 // and another\n}");

    // "/2/" is seen as version 1, "/2/xy" as version 2, and "/probe" as version 1.
    EXPECT_EQ(probe.versions, (std::vector<int>{ 1, 2, 1 }));
    EXPECT_EQ(probe.values.back(), 5);

    // 204 and nothing else: no body, no type.
    EXPECT_EQ(comment.status, 204);
    EXPECT_TRUE(comment.body.empty());
    EXPECT_EQ(comment.head.find("\r\nContent-Type:"), std::string::npos);
    EXPECT_EQ(comment.head.find("\r\nContent-Length:"), std::string::npos);
    // With no body and no type header, the listener's 204 is passed through for each of the three
    // calls.
    EXPECT_EQ(twoShort.status, 204);
    EXPECT_EQ(two.status, 204);
}


TEST_F(HttpApiTest, AChangeOfTheHttpSettingsIsAnsweredBeforeTheRestart)
{
    // Without a file watcher the update is applied while its request is served.
    std::string config = kConfig;
    // A replace of zero characters inserts "\"watch\": false, " just before "autosave".
    config.replace(config.find("\"autosave\""), 0, "\"watch\": false, ");
    BaseKernel &kernel = start(config);
    ASSERT_FALSE(kernel.config()->isWatch());

    const CurlReply shown = curl("GET", "/1/config", kAuth);
    ASSERT_EQ(shown.status, 200);
    std::string body          = shown.body;
    const std::string masked  = "\"access-token\": \"********\"";
    body.replace(body.find(masked), masked.size(), "\"access-token\": \"another\"");

    const CurlReply put = curl("PUT", "/1/config", kAuth + " " + kJson, body);
    EXPECT_EQ(put.status, 204) << put.head;
    // Two listener lines are already logged when the reply arrives, with no waiting: the update
    // and restart happened while the PUT was served.
    EXPECT_EQ(linesWith("HTTP API ").size(), 2u);
    EXPECT_STREQ(kernel.config()->http().accessToken().data(), "another");
    EXPECT_EQ(curl("GET", "/1/summary", "-H 'Authorization: Bearer another'").status, 200);
}


TEST_F(HttpApiTest, AMaskedPasswordIsNotSentThroughANewProxy)
{
    BaseKernel &kernel = start(kConfig);

    // The pool as GET shows it, now reached through the caller's proxy.
    const std::string pool = R"("url": "pool.invalid:3333", "user": "wallet", "pass": "********")";
    const CurlReply proxied =
        curl("PUT", "/1/config", kAuth + " " + kJson, "{\"pools\": [{" + pool + R"(, "socks5": "127.0.0.1:1080"}]})");
    ASSERT_EQ(proxied.status, 204);
    // Waits until the new socks5 proxy has been applied to the first pool.
    ASSERT_TRUE(runUntil([&] { return kernel.config()->pools().data()[0].proxy().isValid(); }));
    // With a new proxy, the mask does not bring back the stored password; the password is left
    // empty.
    EXPECT_TRUE(kernel.config()->pools().data()[0].password().isEmpty());
}


namespace {

// A blocking socket connected to the port, or -1; a connect that the full
// backlog holds gives up after half a second.
int connectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // On Linux the send timeout also bounds a blocking connect, here to half a second.
    timeval limit{ 0, 500000 };
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    sockaddr_in addr{};
    addr.sin_family      = AF_INET;
    addr.sin_port        = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns the descriptor only when the connect succeeds; any failed socket is closed.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}


// Threads that each hold an idle connection and open another as soon as the
// server closes theirs.
class IdleFlood
{
public:
    IdleFlood(uint16_t port, int threads)
    {
        for (int i = 0; i < threads; ++i) {
            // Each thread connects, waits idle, and on close or error reconnects; a failed connect
            // backs off for one millisecond.
            m_threads.emplace_back([this, port] {
                while (!m_stop) {
                    const int fd = connectLoopback(port);
                    if (fd < 0) {
                        usleep(1000);
                        continue;
                    }
                    pollfd p{ fd, POLLIN, 0 };
                    char buf[256];
                    while (!m_stop) {
                        // The 50 ms poll lets m_stop be seen often. A recv of zero or less means
                        // the server closed or failed, which sends the thread back to reconnect;
                        // any data it reads leaves it waiting.
                        if (poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof(buf), 0) <= 0) {
                            break;
                        }
                    }
                    ::close(fd);
                }
            });
        }
    }

    ~IdleFlood()
    {
        // Threads see the flag within one poll interval or after a pending connect times out, then
        // are joined.
        m_stop = true;
        for (auto &thread : m_threads) {
            thread.join();
        }
    }

private:
    // Shared by all threads; set only by the destructor.
    std::atomic<bool> m_stop{ false };
    std::vector<std::thread> m_threads;
};


// One request sent at once after the connect; true when a 200 came back
// within two seconds.
bool promptRequest(uint16_t port)
{
    const int fd = connectLoopback(port);
    if (fd < 0) {
        return false;
    }
    // Each recv waits at most two seconds.
    timeval timeout{ 2, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    const std::string request = "GET /1/summary HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer secret\r\n\r\n";
    std::string reply;
    // MSG_NOSIGNAL keeps a write to a connection the server has already closed from raising
    // SIGPIPE; the reply is read only when the whole request went out.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        ssize_t n;
        // Reads until the server closes, an error occurs, or a recv times out.
        while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) {
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);

    // The reply must begin with the 200 status line.
    return reply.rfind("HTTP/1.1 200 ", 0) == 0;
}

} // namespace


// Idle connections from more threads than the server takes: each new one
// closes the oldest that has not sent its request, so a client that sends
// its request at once is still answered.
TEST_F(HttpApiTest, IdleConnectionsCannotKeepAPromptClientOut)
{
    start(kConfig);
    const uint16_t api = port();
    ASSERT_GT(api, 0);

    // 160 threads each keep an idle connection open, more than the server takes.
    IdleFlood flood(api, 160);
    // Waits for the server to be full of the flood's connections before the prompt client starts.
    ASSERT_TRUE(runUntil([] { return HttpConnection::count(true) == HttpsServer::kMaxConnections; }, 10000));

    // Ten prompt requests run on another thread while this thread's loop serves them.
    auto answered = std::async(std::launch::async, [api] {
        int count = 0;
        for (int i = 0; i < 10; ++i) {
            count += promptRequest(api) ? 1 : 0;
        }
        return count;
    });
    ASSERT_TRUE(
        runUntil([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
    // At least nine of the ten must be answered with 200.
    EXPECT_GE(answered.get(), 9);
    // The server never holds more than its maximum, even under the flood.
    EXPECT_LE(HttpConnection::count(true), HttpsServer::kMaxConnections);
}
