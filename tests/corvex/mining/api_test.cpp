// The HTTP API of a running corvex that mines against a loopback pool, as
// curl and openssl see it: the summary with the network's and the mining
// core's members, the backends, JSON-RPC pause and resume, the refusals,
// the cross-origin headers, the configuration with its secrets masked and
// its paths kept, restricted mode, and TLS beside plain HTTP on one port
// with the generated certificate.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include "../network/CurlReply.h"
#include "../network/PrivateHome.h"
#include "../network/TestPeerProcess.h"
#include "MinerProcess.h"
#include "VerifyingPool.h"

using namespace corvex::test;
using std::chrono::seconds;

namespace {

// Returns whatever TestPeerProcess::outputOf gives for the shell command; every curl and openssl
// result below is parsed from that text.
std::string run(const std::string &command)
{
    return TestPeerProcess::outputOf(command);
}


// A private home that is also the miner's working folder: no configuration
// file is found, and the generated certificate lands there.
class CorvexApiTest : public ::testing::Test
{
protected:
    // Each test gets a fresh private home, and an empty path stops the test before a miner is
    // started in a folder that cannot be known.
    void SetUp() override
    {
        home.reset(new PrivateHome("corvex-api"));
        dir = home->path();
        ASSERT_FALSE(dir.empty());
    }

    void TearDown() override
    {
        // The miner is released before the home, so its object goes away while its working folder
        // still exists.
        miner.reset();
        home.reset();
    }

    // Starts corvex with the pool and the extra options; the API's port.
    void start(uint16_t poolPort, std::vector<std::string> extra)
    {
        // --http-port=0 asks for a port the system picks, which is why the real port has to be
        // read back from the start line. The extras are appended after these, so
        // ABusyPortIsBoundOnceFree can add a second --http-port and expects that one back.
        std::vector<std::string> args = { corvexPath(), "-o", "127.0.0.1:" + std::to_string(poolPort), "-u", "WALLET",
                                          "-p", "pool-pass", "-a", "cn/r", "-t", "1", "--no-color", "--http-port=0" };
        args.insert(args.end(), extra.begin(), extra.end());
        miner.reset(new MinerProcess(args, dir));

        const std::regex line(R"(\* HTTP API +127\.0\.0\.1:(\d+))");
        ASSERT_TRUE(miner->waitForLine(line, seconds(60))) << miner->text();
        std::smatch m;
        // The first matching line is searched again only to capture the digits. In the busy-port
        // test this line ends with "address already in use", and the capture still takes only the
        // port.
        const std::string first = miner->matching(line)[0];
        ASSERT_TRUE(std::regex_search(first, m, line));
        port = m[1].str();
    }

    // -i keeps the response head in the output so that CurlReply can split status, head and body.
    // -k accepts the generated certificate without verifying it, and -m 20 bounds each call. The
    // headers are pasted into the shell command as given, so they carry their own quotes.
    CurlReply curl(const std::string &method, const std::string &path, const std::string &headers = "",
                   const std::string &body = "", const std::string &scheme = "http")
    {
        std::string cmd = "/usr/bin/curl -s -k -i -m 20 -X " + method + " " + headers;
        if (!body.empty()) {
            // A body goes through a file in the home and is sent with --data-binary, so its bytes,
            // newlines included, reach the API unchanged. Each call overwrites the same file.
            const std::string file = dir + "/body.json";
            FILE *f = fopen(file.c_str(), "w");
            // EXPECT rather than ASSERT, so that the file is still closed when writing fails.
            EXPECT_TRUE(f && fwrite(body.data(), 1, body.size(), f) == body.size());
            if (f) {
                fclose(f);
            }
            cmd += " --data-binary @" + file;
        }
        // The scheme alone chooses plain HTTP or TLS. Both go to the same port.
        return CurlReply::parse(run(cmd + " " + scheme + "://127.0.0.1:" + port + path));
    }

    // Fetches /1/summary with the given headers and parses it. A body that is not a JSON object is
    // reported with its text, and the document is returned anyway.
    rapidjson::Document summary(const std::string &headers)
    {
        const CurlReply reply = curl("GET", "/1/summary", headers);
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        EXPECT_TRUE(doc.IsObject()) << reply.body;
        return doc;
    }

    std::unique_ptr<PrivateHome> home;
    std::string dir;
    // The API port as captured from the start line. It stays empty until start() succeeds.
    std::string port;
    std::unique_ptr<MinerProcess> miner;
};




// Builds the exact text of a JSON-RPC error reply as the API prints it: 4-space indentation,
// members in the order error, jsonrpc, id. The id is inserted raw, so "7" gives a number and
// "null" gives JSON null.
std::string rpcError(int code, const char *message, const char *id)
{
    return "{\n    \"error\": {\n        \"code\": " + std::to_string(code) + ",\n        \"message\": \"" + message +
           "\"\n    },\n    \"jsonrpc\": \"2.0\",\n    \"id\": " + id + "\n}";
}

// The bearer token that matches --http-access-token=secret in the tests that set one.
const std::string kAuth = "-H 'Authorization: Bearer secret'";
const std::string kJson = "-H 'Content-Type: application/json'";

} // namespace


TEST_F(CorvexApiTest, TheMinersApiOverHttpAndTlsOnOnePort)
{
    // The second argument reappears as "diff 20" in the accepted-share line awaited below. At the
    // end, the pool must have refused nothing.
    VerifyingPool pool("cn/r", 20);
    // --http-no-restricted allows the configuration and JSON-RPC calls. --tls-gen=localhost makes
    // the certificate that is checked at the end as cert.pem and cert_key.pem in the home.
    start(pool.port(), { "--http-access-token=secret", "--http-no-restricted", "--tls-gen=localhost" });
    // One accepted share must arrive before any request, so that the summary can require
    // shares_good of at least 1 and a connected pool.
    ASSERT_TRUE(miner->waitForLine(std::regex(R"(cpu +accepted \(1/0\) diff 20)"), seconds(180))) << miner->text();

    const struct
    {
        const char *method;
        const char *path;
        std::string headers;
        std::string body;
        int status;
        // An exact body means the whole body must match, including the refusal texts built by
        // apiRefusal.
        std::string reply;   // exact body; "*" for any
    } cases[] = {
        { "GET", "/1/summary", "", "", 401, apiRefusal(401, "Unauthorized") },
        { "GET", "/1/summary", "-H 'Authorization: Bearer secre'", "", 403, apiRefusal(403, "Forbidden") },
        { "GET", "/1/summary", kAuth, "", 200, "*" },
        { "GET", "/2/backends", kAuth, "", 200, "*" },
        { "GET", "/2/nothing", kAuth, "", 404, apiRefusal(404, "Not Found") },
        { "PATCH", "/1/summary", kAuth, "", 405, apiRefusal(405, "Method Not Allowed") },
        { "POST", "/json_rpc", kAuth + " -H 'Content-Type: text/plain'", "{}", 415, apiRefusal(415, "Unsupported Media Type") },
        { "POST", "/json_rpc", kAuth + " " + kJson, "{\"method\":\"nothing\",\"id\":7}", 200,
          rpcError(-32601, "Method not found", "7") },
        { "POST", "/json_rpc", kAuth + " " + kJson, "not json", 200, rpcError(-32700, "Parse error", "null") },
        { "GET", "/favicon.ico", "", "", 404, "" },
        { "OPTIONS", "/1/summary", "", "", 200, "" },
    };
    // The cases cover these answers in turn: no token gives 401, a wrong token 403, an unknown
    // path 404, an unknown method 405, and a wrong content type 415. JSON-RPC errors come back
    // with status 200 and the error in the body. OPTIONS succeeds without any token.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.headers);
        const CurlReply reply = curl(c.method, c.path, c.headers, c.body);
        EXPECT_EQ(reply.status, c.status);
        if (c.reply != "*") {
            EXPECT_EQ(reply.body, c.reply);
        }
        // /favicon.ico is the only case whose reply must lack both cross-origin headers. Every
        // other reply, refusals and the OPTIONS one included, must carry both.
        const bool icon = std::string(c.path) == "/favicon.ico";
        EXPECT_EQ(reply.head.find("Access-Control-Allow-Origin: *") != std::string::npos, !icon) << reply.head;
        EXPECT_EQ(reply.head.find("Access-Control-Allow-Headers: Authorization, Content-Type") != std::string::npos, !icon);
    }

    // The summary: the API core's, the network's and the mining core's members.
    rapidjson::Document doc = summary(kAuth);
    for (const char *member : { "id", "worker_id", "uptime", "restricted", "resources", "features", "results", "algo",
                                "connection", "version", "kind", "cpu", "paused", "hashrate" }) {
        EXPECT_TRUE(doc.HasMember(member)) << member;
    }
    EXPECT_STREQ(doc["algo"].GetString(), "cn/r");
    EXPECT_STREQ(doc["kind"].GetString(), "miner");
    EXPECT_FALSE(doc["restricted"].GetBool());
    EXPECT_FALSE(doc["paused"].GetBool());
    EXPECT_GE(doc["results"]["shares_good"].GetUint64(), 1u);
    EXPECT_EQ(std::string(doc["connection"]["pool"].GetString()), "127.0.0.1:" + std::to_string(pool.port()));
    // The total array has exactly three values. The threads array has one entry because the miner
    // runs with -t 1.
    EXPECT_EQ(doc["hashrate"]["total"].Size(), 3u);
    EXPECT_EQ(doc["hashrate"]["threads"].Size(), 1u);

    rapidjson::Document backends;
    backends.Parse(curl("GET", "/2/backends", kAuth).body.c_str());
    ASSERT_TRUE(backends.IsArray() && backends.Size() >= 1);
    EXPECT_STREQ(backends[0]["type"].GetString(), "cpu");

    // JSON-RPC pause and resume reach the workers.
    const std::string ok = "{\n    \"result\": {\n        \"status\": \"OK\"\n    },\n    \"jsonrpc\": \"2.0\",\n    \"id\": 1\n}";
    EXPECT_EQ(curl("POST", "/json_rpc", kAuth + " " + kJson, "{\"method\":\"pause\",\"id\":1}").body, ok);
    // The summary read right after the call already shows the new state, so pause and resume take
    // effect before their reply is sent.
    EXPECT_TRUE(summary(kAuth)["paused"].GetBool());
    EXPECT_EQ(curl("POST", "/json_rpc", kAuth + " " + kJson, "{\"method\":\"resume\",\"id\":1}").body, ok);
    EXPECT_FALSE(summary(kAuth)["paused"].GetBool());

    // The configuration: secrets masked, paths refused, a change applied.
    const CurlReply shown = curl("GET", "/1/config", kAuth);
    ASSERT_EQ(shown.status, 200);
    EXPECT_EQ(shown.body.find("pool-pass"), std::string::npos);
    EXPECT_EQ(shown.body.find("\"secret\""), std::string::npos);
    EXPECT_NE(shown.body.find("\"pass\": \"********\""), std::string::npos);
    EXPECT_NE(shown.body.find("\"access-token\": \"********\""), std::string::npos);

    // One unchangeable member, log-file, is enough to refuse the whole PUT with 400. The miner
    // logs the reason within 5 s.
    const CurlReply refused = curl("PUT", "/1/config", kAuth + " " + kJson,
                               R"({"pools":[{"url":"127.0.0.1:1"}],"log-file":"/tmp/elsewhere.log"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, apiRefusal(400, "Bad Request"));
    EXPECT_TRUE(miner->waitForLine(std::regex(R"(API update refused: "log-file" cannot be changed over the API)"), seconds(5)));

    // Takes the shown configuration, masks included, and replaces the span from "print-time": up
    // to the next comma. For example, "print-time": 60, becomes "print-time": 30, and the comma
    // stays in place.
    std::string changed = shown.body;
    const size_t at     = changed.find("\"print-time\": ");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, changed.find(',', at) - at, "\"print-time\": 30");
    // 204 means the change was applied. Afterwards the masks still show, and the token still
    // authenticates, so the masked values sent back did not replace the real secrets.
    EXPECT_EQ(curl("PUT", "/1/config", kAuth + " " + kJson, changed).status, 204);
    const CurlReply after = curl("GET", "/1/config", kAuth);
    EXPECT_NE(after.body.find("\"print-time\": 30"), std::string::npos);
    EXPECT_NE(after.body.find("\"pass\": \"********\""), std::string::npos);
    EXPECT_EQ(curl("GET", "/1/summary", kAuth).status, 200);   // the masked token stayed in force

    // TLS and plain HTTP on the same port, with the generated pair.
    const std::string handshake = run("echo | /usr/bin/openssl s_client -connect 127.0.0.1:" + port + " -brief");
    EXPECT_NE(handshake.find("Protocol version: TLSv1.3"), std::string::npos) << handshake;
    EXPECT_NE(handshake.find("CN = localhost"), std::string::npos) << handshake;
    EXPECT_EQ(curl("GET", "/1/summary", kAuth, "", "https").status, 200);
    EXPECT_EQ(curl("GET", "/1/summary", kAuth, "", "http").status, 200);

    // The generated certificate must be version 1 with serial 1, an RSA 2048-bit key signed with
    // SHA-256, and subject CN=localhost.
    const std::string x509 = run("/usr/bin/openssl x509 -in " + dir + "/cert.pem -noout -text");
    for (const char *text : { "Version: 1 (0x0)", "Serial Number: 1 (0x1)", "Signature Algorithm: sha256WithRSAEncryption",
                              "Subject: CN = localhost", "Public-Key: (2048 bit)" }) {
        EXPECT_NE(x509.find(text), std::string::npos) << text << "\n" << x509;
    }
    struct stat key{};
    // The private key file must be readable and writable by its owner alone (mode 0600).
    ASSERT_EQ(stat((dir + "/cert_key.pem").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    // SIGTERM must end the miner with exit code 0 within 30 s.
    EXPECT_EQ(miner->stop(SIGTERM, seconds(30)), 0) << miner->text();
    EXPECT_EQ(pool.refused(), 0);
}


// A configuration change before any job (the pool is not there): no
// threads start for an empty job, and the CPU backend stays usable.
TEST_F(CorvexApiTest, AChangeBeforeTheFirstJobStartsNoThreads)
{
    // Port 1 on loopback means the pool is not there, so no job ever arrives before the
    // configuration change.
    start(1, { "--http-access-token=secret", "--http-no-restricted" });
    const CurlReply shown = curl("GET", "/1/config", kAuth);
    ASSERT_EQ(shown.status, 200);
    std::string changed = shown.body;
    const size_t at     = changed.find("\"print-time\": ");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, changed.find(',', at) - at, "\"print-time\": 30");
    EXPECT_EQ(curl("PUT", "/1/config", kAuth + " " + kJson, changed).status, 204);
    // The wait gives any wrong reaction to the change time to reach the log. None of the lines
    // below may appear in it.
    std::this_thread::sleep_for(seconds(3));   // the backends hear of the change at once

    EXPECT_TRUE(miner->matching(std::regex("self-test failed|scratchpad 0 KB|cpu +disabled|cpu +use profile")).empty())
        << miner->text();
    EXPECT_EQ(miner->stop(SIGTERM, seconds(30)), 0) << miner->text();
}


// The defaults: restricted, no token. Reading is open, changing is not.
TEST_F(CorvexApiTest, RestrictedWithoutAToken)
{
    // With no extras the defaults apply: restricted mode and no access token.
    start(1, {});

    rapidjson::Document doc = summary("");
    EXPECT_TRUE(doc["restricted"].GetBool());
    // When no token is configured, any bearer token is refused with 401.
    EXPECT_EQ(curl("GET", "/1/summary", "-H 'Authorization: Bearer x'").status, 401);
    // In restricted mode, reading the configuration, changing it and JSON-RPC are all refused with
    // 403. The backends list is still served.
    EXPECT_EQ(curl("GET", "/1/config").status, 403);
    EXPECT_EQ(curl("PUT", "/1/config", kJson, "{}").status, 403);
    EXPECT_EQ(curl("POST", "/json_rpc", kJson, "{\"method\":\"pause\",\"id\":1}").status, 403);
    EXPECT_EQ(curl("GET", "/2/backends").status, 200);
    // The refused pause left the workers running.
    EXPECT_FALSE(summary("")["paused"].GetBool());

    EXPECT_EQ(miner->stop(SIGTERM, seconds(30)), 0) << miner->text();
}


// A port that another program holds: the start line names the error, and
// the API binds by itself within about ten seconds once the port is free.
TEST_F(CorvexApiTest, ABusyPortIsBoundOnceFree)
{
    // SOCK_CLOEXEC closes this socket on exec, so a spawned miner never inherits it, and closing
    // it here really frees the port.
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);   // not the miner's
    sockaddr_in addr{};
    addr.sin_family      = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size       = sizeof(addr);
    // Binding to port 0 on loopback lets the system pick a free port, which getsockname then reads
    // back.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&addr), size), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr *>(&addr), &size), 0);
    const std::string busy = std::to_string(ntohs(addr.sin_port));

    start(1, { "--http-port=" + busy });
    // Even while the port is busy, the start line names the requested port, followed by the bind
    // error.
    EXPECT_EQ(port, busy);
    EXPECT_FALSE(miner->matching(std::regex(R"(\* HTTP API +127\.0\.0\.1:)" + busy + " address already in use")).empty())
        << miner->text();

    // Once the holder closes, the API is polled every 500 ms until it answers 200 or 30 s have
    // passed.
    close(holder);
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    int status          = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        usleep(500 * 1000);
        status = curl("GET", "/1/summary").status;
    }
    EXPECT_EQ(status, 200) << miner->text();

    EXPECT_EQ(miner->stop(SIGTERM, seconds(30)), 0) << miner->text();
}
