// corvex's HTTP client as its callers use it: the daemon's answers to the
// solo-mining node client and the benchmark service's answers to the
// benchmark client, as raw response bytes (status line, headers, a length,
// chunked or closing body) through the client connection's own reading and
// llhttp, then the caller's handling of the JSON. Each request a caller starts
// gets a real client connection that is never connected: its request is
// written out as usual, the input's bytes are handed to it as socket reads and
// the server's close follows (no network).
//
// Input: byte 0 picks the caller (a Monero daemon, a Zephyr daemon, the
// benchmark service verifying a published run, the service taking a new one,
// the node of a self-select pool that has just sent a job),
// byte 1 the read size (0: one read). The rest is records separated by a line
// "--"; each record's first byte is what happens: '0'-'3' answers a waiting
// request (its index modulo their count) with the record's rest, in which
// "id":ID becomes the request's JSON-RPC id, and the server closes; '4' the
// oldest request's time limit expires; '5' is the caller's own event (the
// node client's timer; the benchmark's start, then its end; the self-select
// client's tick after its retry pause); '6' a share found for the current job
// (a block for the daemon, a share offered to the self-select node too).
// The self-select client's pool is never connected, so its template reaches
// the pool's send and stops there.
//
// Checks: log lines carry no server text that breaks them (see CorvexPool.h),
// jobs are usable, and every request is a well-formed one.
#include <netdb.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "CorvexPool.h"
#include "corvex/backend/BenchmarkSession.h"
#include "corvex/benchmark/BenchmarkClient.h"
#include "corvex/benchmark/BenchmarkOptions.h"
#include "corvex/http/HttpClient.h"
#include "corvex/http/HttpClientConnection.h"
#include "corvex/http/HttpRequest.h"
#include "corvex/network/DnsAddressList.h"
#include "corvex/node/NodeRpcClient.h"
#include "corvex/node/SelfSelectPoolClient.h"
#include "corvex/runtime/SteadyClock.h"

namespace {

const char kMoneroWallet[] =
    "44AFFq5kSiGBoZ4NMDwYtN18obc8AemS33DBLWs3H7otXft3XjrpDtQGv7SqSsaBYBb98uNbr2VBBEt7f2wfn3RVGQBEP3A";


// A client connection that reads what it is given in place of its socket.
class Connection : public corvex::HttpClientConnection
{
public:
    using HttpClientConnection::HttpClientConnection;

    // What a successful connect does, less the socket: the request is written.
    void start() { handshake(); }
    void receive(ssize_t nread, const char *data) { received(nread, data); }
};


// A request a caller started, waiting for its answer.
struct Pending
{
    uint64_t connection;
    std::string id;   // the JSON-RPC id, as text
};

std::deque<Pending> pending;
size_t readSize = 0;



Connection *connection(const Pending &p)
{
    return static_cast<Connection *>(corvex::HttpConnection::get(p.connection));
}


// The server's answer in reads of the input's size, then its close.
void answer(size_t index, std::string bytes)
{
    const Pending p = pending[index];
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));

    fuzz::putRequestId(bytes, p.id);
    const size_t chunk = readSize ? readSize : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        Connection *conn = connection(p);
        if (!conn) {
            return;
        }
        std::vector<char> read(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + chunk)));
        conn->receive(static_cast<ssize_t>(read.size()), read.data());
    }
    if (Connection *conn = connection(p)) {
        conn->receive(UV_EOF, nullptr);
    }
}


corvex::DnsAddressList loopback()
{
    addrinfo hints{};
    hints.ai_flags    = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *result  = nullptr;
    FUZZ_CHECK(getaddrinfo("127.0.0.1", nullptr, &hints, &result) == 0, "no numeric address");
    corvex::DnsAddressList list;
    list.parse(result);
    freeaddrinfo(result);
    return list;
}


const char *const kNodes[] = {
    R"({"url":"node.invalid:18081","daemon":true,"daemon-poll-interval":20,"algo":"rx/0","user":")",
    R"({"url":"node.invalid:18081","daemon":true,"daemon-poll-interval":20,"coin":"zephyr","user":")",
};

const char kSelfSelect[] =
    R"({"url":"pool.invalid:3333","user":"wallet","pass":"x","algo":"rx/0","self-select":"node.invalid:18081",)"
    R"("submit-to-origin":true})";

const char *const kBenchmarks[] = {
    R"({"verify":"b17","token":"tok","service":"bench.invalid:8443"})",
    R"({"size":"1M","submit":true,"token":"secret","user":"me","service":"bench.invalid:8443"})",
};

} // namespace


// Each request gets its connection, which writes it and waits for the input.
bool corvex::startHttpRequest(const char *tag, HttpRequest &&request, const std::weak_ptr<IHttpDataListener> &listener)
{
    Pending p{ 0, std::string() };
    if (!request.body.empty()) {
        rapidjson::Document doc;
        p.id = fuzz::requestId(request.body, doc);
    }
    FUZZ_CHECK(request.path.data() && request.path.data()[0] == '/', "a request without a path");
    for (const auto &header : request.headers) {
        FUZZ_CHECK(header.second.find_first_of("\r\n") == std::string::npos, "a request header holds a line break");
    }

    auto *conn   = new Connection(tag, std::move(request), listener);
    p.connection = conn->id;
    pending.push_back(p);
    conn->start();
    return true;
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    static const bool ready = [] {
        corvex::NodeRpcClient::registerFactory();
        return true;
    }();
    (void)ready;
    fuzz::setUpCorvexLog();

    pending.clear();
    readSize = data[1];
    const unsigned caller = data[0] % 5;

    fuzz::PoolListener listener;
    corvex::NodeRpcClient *node = nullptr;
    corvex::BenchmarkClient *bench = nullptr;
    corvex::SelfSelectPoolClient *selfSelect = nullptr;
    if (caller < 2) {
        node = new corvex::NodeRpcClient(0, &listener);
        node->setPool(fuzz::poolEntry(std::string(kNodes[caller]) + kMoneroWallet + "\"}"));
        node->setRetryPause(1000);
        node->connect();
    }
    else if (caller == 4) {
        selfSelect = new corvex::SelfSelectPoolClient(0, "fuzz/1.0", &listener, true);
        selfSelect->setPool(fuzz::poolEntry(kSelfSelect));
        selfSelect->onLoginSuccess(nullptr);
        corvex::Job job(false, corvex::Algorithm("rx/0"), "client-1");
        job.setId("pool-job");
        job.setTarget("b88d0600");
        job.setPoolWallet(kMoneroWallet);
        job.setExtraNonce("0011223344556677");
        selfSelect->onJobReceived(nullptr, job, rapidjson::Value());   // the pool's job, as its client passes it on
    }
    else {
        rapidjson::Document doc;
        doc.Parse(kBenchmarks[caller - 2]);
        bench = new corvex::BenchmarkClient(corvex::BenchmarkOptions::create(doc, true), &listener);
        bench->onResolved(loopback(), 0, nullptr);   // what the lookup of the service delivers
    }
    bool started = false;

    for (const std::string &record : fuzz::records(data + 2, size - 2)) {
        if (record.empty()) {
            continue;
        }
        const char op = record[0];
        if (op == '5') {
            if (node) {
                node->onTimeout(nullptr);
            }
            else if (selfSelect) {
                selfSelect->tick(static_cast<uint64_t>(corvex::SteadyClock::milliseconds()) + 3600 * 1000);
            }
            else if (!started) {
                started = true;
                corvex::BenchmarkSession::start(1, nullptr);
            }
            else {
                corvex::BenchmarkSession::onThreadDone();
            }
        }
        else if (op == '6') {
            if (selfSelect) {
                listener.job = selfSelect->job();
            }
            corvex::IPoolClient *client = node ? static_cast<corvex::IPoolClient *>(node) : selfSelect;
            if (client && listener.job.isValid()) {
                fuzz::submitShare(*client, listener);
            }
        }
        else if (!pending.empty()) {
            if (op == '4') {
                const Pending p = pending.front();
                pending.pop_front();
                if (Connection *conn = connection(p)) {
                    conn->onTimeout(nullptr);
                }
            }
            else if (op >= '0' && op <= '3') {
                answer(static_cast<size_t>(op - '0') % pending.size(), record.substr(1));
            }
        }
    }

    // Connections still waiting are dropped, their callers first.
    if (node) {
        node->deleteLater();
    }
    if (selfSelect) {
        selfSelect->deleteLater();
    }
    delete bench;
    for (const Pending &p : pending) {
        if (Connection *conn = connection(p)) {
            conn->close(0);
        }
    }
    pending.clear();
    while (corvex::NodeRpcClient::registrySize() != 0 || corvex::HttpConnection::count() != 0) {
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    }
    fuzz::finishClients();
    return 0;
}
