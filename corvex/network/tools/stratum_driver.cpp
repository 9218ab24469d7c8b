// Logs in to the loopback test pool over TCP, TLS and (when danted is
// installed and we may start it) SOCKS5, receives jobs, submits two shares
// per session and prints the client's own log lines with what its listener
// hears. Usage: stratum_driver [--socks5=PORT] (an already running proxy).
// Exit status 0 when every session logged in, got a job and both answers.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include <rapidjson/document.h>
#include <uv.h>

#include "StratumTestPool.h"
#include "TestPeerProcess.h"
#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/JobResult.h"
#include "corvex/network/PoolClientRegistry.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/ShareSubmission.h"
#include "corvex/network/StratumClient.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

using namespace corvex;
using test::StratumTestPool;

namespace {

// Records what the client reports: each callback prints a line and bumps a counter that the wait
// predicates in session and failure poll.
class Listener : public IPoolClientListener
{
public:
    void onClose(IPoolClient *, int failures) override
    {
        printf("listener: connection closed, failures %d\n", failures);
        ++closes;
    }

    void onJobReceived(IPoolClient *, const Job &job, const rapidjson::Value &) override
    {
        printf("listener: new job %s algo %s diff %llu\n", job.id().data(), job.algorithm().name(),
               static_cast<unsigned long long>(job.diff()));
        // The latest job is kept so session can build its two results against it.
        lastJob = job;
        ++jobs;
    }

    // Adds an "algo" array naming cn/r to the login parameters before the client sends them.
    void onLogin(IPoolClient *, rapidjson::Document &doc, rapidjson::Value &params) override
    {
        rapidjson::Value algo(rapidjson::kArrayType);
        algo.PushBack("cn/r", doc.GetAllocator());
        params.AddMember("algo", algo, doc.GetAllocator());
    }

    void onLoginSuccess(IPoolClient *client) override
    {
        printf("listener: logged in to %s (%s)%s%s\n", client->pool().url().url().data(), client->ip().data(),
               client->isTLS() ? " over " : "", client->isTLS() ? client->tlsVersion() : "");
        ++logins;
    }

    // Called for accepted and rejected answers alike, so answers counts both; error is null for an
    // accepted share.
    void onResultAccepted(IPoolClient *, const ShareSubmission &result, const char *error) override
    {
        if (error) {
            printf("listener: share rejected (\"%s\") diff %llu, %llu ms\n", error,
                   static_cast<unsigned long long>(result.diff), static_cast<unsigned long long>(result.elapsed));
        }
        else {
            printf("listener: share accepted diff %llu, %llu ms\n", static_cast<unsigned long long>(result.diff),
                   static_cast<unsigned long long>(result.elapsed));
        }
        ++answers;
    }

    // Leaves the verdict flag as the client passed it.
    void onVerifyAlgorithm(const IPoolClient *, const Algorithm &, bool *) override {}

    Job lastJob;
    int closes  = 0;
    int jobs    = 0;
    int logins  = 0;
    int answers = 0;
};


// Drives the default loop without blocking, about once per millisecond, until pred holds, and
// returns false once timeoutMs has passed. A non-null client is ticked at the start and then about
// once a second.
bool runUntil(const std::function<bool()> &pred, IPoolClient *client, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto nextTick  = std::chrono::steady_clock::now();
    while (!pred()) {
        const auto now = std::chrono::steady_clock::now();
        if (now > end) {
            return false;
        }
        if (client && now >= nextTick) {
            client->tick(static_cast<uint64_t>(SteadyClock::milliseconds()));
            nextTick = now + std::chrono::milliseconds(1000);
        }
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}


// Answers the login with a job, pushes a second job, accepts the first share
// and rejects the second.
StratumTestPool::Handler script(const std::string &name)
{
    return [name](StratumTestPool::Connection &conn, const std::string &line) {
        printf("pool %s received: %s\n", name.c_str(), line.c_str());
        // Methods are recognised by substring, so the pool needs no JSON parser. The login gets a
        // reply carrying job 1, then job 2 is pushed unasked, which lets session see two jobs.
        if (line.find("\"method\":\"login\"") != std::string::npos) {
            conn.send(StratumTestPool::loginReply(line, name + "-login", StratumTestPool::job(name + "-1", "01"),
                                                  "[\"algo\",\"keepalive\"]"));
            conn.send("{\"jsonrpc\":\"2.0\",\"method\":\"job\",\"params\":" + StratumTestPool::job(name + "-2", "02") + "}");
        }
        else if (line.find("\"method\":\"submit\"") != std::string::npos) {
            // A function-local static in the single lambda type that script returns, so all
            // scripted pools share the count: odd submits are accepted and even ones rejected.
            // With two submits per session, each session gets one of each as long as every earlier
            // session sent both.
            static int submits = 0;
            conn.send(++submits % 2 ? StratumTestPool::result(line)
                                    : StratumTestPool::error(line, "Low difficulty share"));
        }
    };
}


bool session(const std::string &title, const std::string &json)
{
    // Runs one full session, each wait capped at 10 s: login, two jobs, two shares and both
    // answers. Returns whether all of that happened.
    printf("\n=== %s\n", title.c_str());

    rapidjson::Document doc;
    doc.Parse(json.c_str());

    Listener listener;
    // Heap-allocated because the client ends itself through deleteLater.
    auto *client = new StratumClient(0, "stratum-driver/1.0", &listener);
    client->setPool(PoolEntry(doc));
    client->setRetryPause(1000);
    client->connect();

    bool ok = runUntil([&] { return listener.logins == 1 && listener.jobs >= 2; }, client, 10000);
    if (ok) {
        // A hash that is zero except for its last byte; the same hash goes with nonces 1 and 2 on
        // the last job.
        uint8_t hash[32] = {};
        hash[31] = 0x01;
        for (uint32_t nonce = 1; nonce <= 2; ++nonce) {
            client->submit(JobResult(listener.lastJob, nonce, hash));
        }
        ok = runUntil([&] { return listener.answers == 2; }, client, 10000);
    }

    // deleteLater only schedules deletion. The loop runs until the registry is empty, for at most
    // 2 s, so the client is gone before the listener it points to leaves scope.
    client->deleteLater();
    runUntil([] { return PoolClientRegistry::size() == 0; }, nullptr, 2000);
    printf("=== %s: %s\n", title.c_str(), ok ? "ok" : "FAILED");

    return ok;
}

// One connection attempt that fails; prints the client's error line.
void failure(const std::string &title, const std::string &json)
{
    printf("\n=== %s\n", title.c_str());

    rapidjson::Document doc;
    doc.Parse(json.c_str());

    Listener listener;
    auto *client = new StratumClient(0, "stratum-driver/1.0", &listener);
    client->setPool(PoolEntry(doc));
    // A 60 s retry pause keeps this to one attempt within the 10 s wait for the first close.
    client->setRetryPause(60000);
    client->connect();
    // The result is ignored: what matters is the client's own error line.
    runUntil([&] { return listener.closes > 0; }, client, 10000);

    client->deleteLater();
    runUntil([] { return PoolClientRegistry::size() == 0; }, nullptr, 2000);
}

} // namespace


int main(int argc, char **argv)
{
    uint16_t socksPort = 0;
    for (int i = 1; i < argc; ++i) {
        // atoi yields 0 for a malformed value, which counts as no proxy; larger numbers are cut to
        // 16 bits.
        if (strncmp(argv[i], "--socks5=", 9) == 0) {
            socksPort = static_cast<uint16_t>(atoi(argv[i] + 9));
        }
    }

    // Line buffering keeps printf lines in order with the Logger lines on the same stream when
    // output is piped.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Logger::colorsEnabled = false;
    Logger::init();   // no sink: plain lines on standard output

    // Supplies the TLS pool's certificate, the fingerprint pinned below and the directory for the
    // proxy files.
    test::TestCertificate cert;
    StratumTestPool tcpPool;
    tcpPool.setHandler(script("tcp"));
    StratumTestPool tlsPool(cert);
    tlsPool.setHandler(script("tls"));

    const std::string user = "\"user\":\"wallet\",\"pass\":\"x\",\"algo\":\"cn/r\"";
    bool ok = session("TCP", "{\"url\":\"127.0.0.1:" + std::to_string(tcpPool.port()) + "\"," + user + "}");
    // Each session runs even if an earlier one failed, since ok is and-ed after the call; the exit
    // status reflects all of them.
    ok = session("TLS (pinned certificate)", "{\"url\":\"stratum+ssl://127.0.0.1:" + std::to_string(tlsPool.port()) +
                 "\"," + user + ",\"tls-fingerprint\":\"" + cert.fingerprint() + "\"}") && ok;

    std::unique_ptr<test::TestPeerProcess> proxy;
    // A proxy is started here only when none was given, the binary is executable and the process
    // runs as root.
    if (!socksPort && access("/usr/sbin/danted", X_OK) == 0 && geteuid() == 0) {
        socksPort = test::TestPeerProcess::freePort();
        const std::string conf = cert.dir() + "/danted.conf";
        std::ofstream out(conf);
        // The proxy listens on loopback at the chosen port and passes, without authentication,
        // only CONNECT requests from loopback to loopback.
        out << "logoutput: stderr\ninternal: 127.0.0.1 port = " << socksPort << "\nexternal: lo\n"
               "socksmethod: none\nclientmethod: none\nuser.privileged: root\nuser.unprivileged: nobody\n"
               "client pass {from: 127.0.0.0/8 to: 0.0.0.0/0}\n"
               "socks pass {from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect}\n"
               "socks block {from: 0.0.0.0/0 to: 0.0.0.0/0}\n";
        out.close();
        proxy = std::make_unique<test::TestPeerProcess>(
            std::vector<std::string>{ "/usr/sbin/danted", "-f", conf, "-p", cert.dir() + "/danted.pid" },
            cert.dir() + "/danted.out");
        // If the proxy does not accept connections within 10 s, the SOCKS5 session is skipped
        // rather than failed.
        if (!test::TestPeerProcess::waitForPort(socksPort, 10000)) {
            socksPort = 0;
        }
    }

    if (socksPort) {
        ok = session("SOCKS5 + TCP", "{\"url\":\"127.0.0.1:" + std::to_string(tcpPool.port()) + "\"," + user +
                     ",\"socks5\":" + std::to_string(socksPort) + "}") && ok;
    }
    else {
        printf("\n=== SOCKS5: skipped (no proxy)\n");
    }

    // The error lines the desktop controller reads.
    const uint16_t deadPort = test::TestPeerProcess::freePort();
    // Nothing listens on this port, so the connection fails before any login.
    failure("connect error", "{\"url\":\"127.0.0.1:" + std::to_string(deadPort) + "\"," + user + "}");

    StratumTestPool refusing;
    // Every line, the login included, is answered with a JSON-RPC error carrying that message.
    refusing.setHandler([](StratumTestPool::Connection &conn, const std::string &line) {
        conn.send(StratumTestPool::error(line, "Invalid payment address"));
    });
    failure("login refused", "{\"url\":\"127.0.0.1:" + std::to_string(refusing.port()) + "\"," + user + "}");

    StratumTestPool closing;
    // The connection is dropped on the first line received.
    closing.setHandler([](StratumTestPool::Connection &conn, const std::string &) { conn.close(); });
    failure("read error", "{\"url\":\"127.0.0.1:" + std::to_string(closing.port()) + "\"," + user + "}");

    StratumTestPool moving;
    const uint16_t target = tcpPool.port();
    // Logs the client in with one job, then tells it to move to the TCP pool's port; the wait ends
    // at the first close.
    moving.setHandler([target](StratumTestPool::Connection &conn, const std::string &line) {
        conn.send(StratumTestPool::loginReply(line, "m", StratumTestPool::job("m-1", "0f")));
        conn.send("{\"jsonrpc\":\"2.0\",\"method\":\"client.reconnect\",\"params\":[\"127.0.0.1\",\"" +
                  std::to_string(target) + "\"]}");
    });
    failure("client.reconnect", "{\"url\":\"127.0.0.1:" + std::to_string(moving.port()) + "\"," + user + "}");

    // The files are removed only when this process started the proxy.
    if (proxy) {
        proxy.reset();
        for (const char *file : { "danted.conf", "danted.out", "danted.pid" }) {
            unlink((cert.dir() + "/" + file).c_str());
        }
    }

    Logger::destroy();
    // Only the sessions decide the status; the failure runs print lines but never change ok.
    return ok ? 0 : 1;
}
