// Getwork client against a loopback HTTP/1.0 node that answers each POST from a script.

#include "vashmore/pool/EthGetworkClient.h"
#include "vashmore/pool/HttpTestNode.h"
#include "vashmore/pool/StratumTestServer.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

using namespace dev;
using namespace dev::eth;
using namespace pooltest;
using std::chrono::seconds;

namespace
{
// The three 64-hex-digit fields the scripted node returns as an eth_getWork result, in this order;
// the tests read them back from the work package as job, seed and boundary.
const std::string kHeader = "1111111111111111111111111111111111111111111111111111111111111111";
const std::string kSeed = "2222222222222222222222222222222222222222222222222222222222222222";
const std::string kTarget = "00000000ffff0000000000000000000000000000000000000000000000000000";

// Plain substring test, used both on request bodies inside the node's script and on captured log
// text.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Wraps a JSON body in the full HTTP response that httpOk builds, so each branch of a script
// returns a complete answer.
std::string ok(const std::string& body)
{
    return httpOk(body);
}

// Written by the client's handlers on the I/O thread and read by the test thread, so every access
// holds mutex; each entry in shares pairs accepted (true) or rejected (false) with the miner
// index.
struct Events
{
    std::mutex mutex;
    int connected = 0, disconnected = 0;
    std::vector<WorkPackage> works;
    std::vector<std::pair<bool, unsigned>> shares;
};

// Drives one EthGetworkClient from a dedicated thread that runs m_io, records its five events in
// ev, and lets the test run code on that thread through call.
class GetworkHarness
{
public:
    // Members are built in declaration order (ev, m_io, m_guard, client, m_thread), so the context
    // exists before the guard and client take it, and the thread starts only after every handler
    // is set.
    GetworkHarness(const std::string& uri, int workTimeout = 180, unsigned pollMs = 50)
      : m_guard(boost::asio::make_work_guard(m_io)), client(workTimeout, pollMs, m_io)
    {
        client.setConnection(std::make_shared<URI>(uri));
        // Each handler runs on the I/O thread and takes ev.mutex, because the test thread reads ev
        // at the same time through locked.
        client.setConnectedHandler([this] { std::lock_guard<std::mutex> l(ev.mutex); ++ev.connected; });
        client.setDisconnectedHandler([this] { std::lock_guard<std::mutex> l(ev.mutex); ++ev.disconnected; });
        client.setWorkHandler([this](const WorkPackage& wp) { std::lock_guard<std::mutex> l(ev.mutex); ev.works.push_back(wp); });
        // The delay and stale arguments are ignored; only acceptance and the miner index are kept.
        client.setAcceptedHandler([this](const int64_t&, const unsigned& m, bool) {
            std::lock_guard<std::mutex> l(ev.mutex);
            ev.shares.push_back({true, m});
        });
        client.setRejectedHandler([this](const int64_t&, const unsigned& m) {
            std::lock_guard<std::mutex> l(ev.mutex);
            ev.shares.push_back({false, m});
        });
        // The work guard keeps run() from returning while nothing is queued, so the thread lives
        // across the gaps between polls until stop().
        m_thread = std::thread([this] { m_io.run(); });
    }
    // The disconnect runs on the I/O thread, where the client is otherwise used; after the join,
    // members are destroyed in reverse order, so client goes before the m_guard and m_io it was
    // built on.
    ~GetworkHarness()
    {
        call([](EthGetworkClient& c) {
            if (c.isConnected())
                c.disconnect();
        });
        m_io.stop();
        m_thread.join();
    }
    // The posted lambda captures f and done by reference; they stay valid because this frame waits
    // on the future before it returns.
    void call(const std::function<void(EthGetworkClient&)>& f)
    {
        std::promise<void> done;
        boost::asio::post(m_io, [&] {
            f(client);
            done.set_value();
        });
        done.get_future().wait();
    }
    // Runs f under ev.mutex and returns its result by value, so the test gets a copy of a size,
    // count or record without racing the handlers.
    template <class F>
    auto locked(F f)
    {
        std::lock_guard<std::mutex> l(ev.mutex);
        return f();
    }
    Events ev;

private:
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;

public:
    // Declared after m_io and m_guard, because its constructor takes m_io and the guard must
    // already hold the context.
    EthGetworkClient client;

private:
    // Declared last, so the thread is started only once client and its handlers exist.
    std::thread m_thread;
};
}  // namespace

// The script picks an answer by request content: getwork gets the three fields, id 40 gets true,
// id 41 gets false, and anything else, such as the hash rate, gets a plain true.
TEST(EthGetworkClient, PollsWorkAndSubmitsSolutions)
{
    LogCapture log;
    HttpTestNode node([](const std::string& body) {
        if (contains(body, "eth_getWork"))
            return ok(R"({"id":1,"jsonrpc":"2.0","result":["0x)" + kHeader + R"(","0x)" + kSeed + R"(","0x)" + kTarget +
                      R"("]})");
        if (contains(body, R"("id":40)"))
            return ok(R"({"id":40,"jsonrpc":"2.0","result":true})");
        if (contains(body, R"("id":41)"))
            return ok(R"({"id":41,"jsonrpc":"2.0","result":false})");
        return ok(R"({"id":9,"jsonrpc":"2.0","result":true})");
    });
    GetworkHarness h("getwork://127.0.0.1:" + std::to_string(node.port()));
    h.call([](EthGetworkClient& c) { c.connect(); });
    // The same header on every poll: one work event only.
    ASSERT_TRUE(waitFor([&] { return node.requests().size() >= 3; }, seconds(5)));
    EXPECT_EQ(h.locked([&] { return h.ev.works.size(); }), 1u);
    EXPECT_EQ(h.locked([&] { return h.ev.connected; }), 1);
    auto wp = h.locked([&] { return h.ev.works[0]; });
    EXPECT_EQ(wp.job, kHeader);
    EXPECT_EQ(wp.seed.hex(), kSeed);
    EXPECT_EQ(wp.boundary.hex(), kTarget);
    EXPECT_EQ(wp.epoch, -1);

    // The first request must match byte for byte: an HTTP/1.0 POST, a Host header holding only the
    // address, a Content-Length equal to the body's size, and Connection: close.
    const std::string body = R"({"id":1,"jsonrpc":"2.0","method":"eth_getWork","params":[]})";
    EXPECT_EQ(node.requests()[0], "POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + body);

    // Both submissions and the hash rate go out in one call, so the client receives them on the
    // I/O thread in this order.
    h.call([&](EthGetworkClient& c) {
        // Nonces 0xabc for miner 0 and 0xdef for miner 1; the script accepts id 40 and rejects id
        // 41, so the two share events are expected as accepted/0 and rejected/1.
        c.submitSolution(Solution{0xabc, h256(), wp, std::chrono::steady_clock::now(), 0});
        c.submitSolution(Solution{0xdef, h256(), wp, std::chrono::steady_clock::now(), 1});
        c.submitHashrate(0x10, "0xid");
    });
    ASSERT_TRUE(waitFor([&] { return h.locked([&] { return h.ev.shares.size(); }) == 2; }, seconds(5)));
    auto shares = h.locked([&] { return h.ev.shares; });
    EXPECT_EQ(shares[0], std::make_pair(true, 0u));
    EXPECT_EQ(shares[1], std::make_pair(false, 1u));
    // The hash rate goes out after both solutions; its request may still be on its way.
    bool sawSubmit = false, sawRate = false;
    // The result is ignored here; the two EXPECTs below report which request did not appear.
    waitFor([&] {
        for (const auto& r : node.requests())
        {
            // The nonce is padded to 16 hex digits (0xabc becomes 0x0000000000000abc), the header
            // is sent back as received, and the mix hash is 64 zeros from the default h256.
            sawSubmit |= contains(r, R"({"id":40,"jsonrpc":"2.0","method":"eth_submitWork","params":["0x0000000000000abc","0x)" +
                                         kHeader + R"(","0x)" + std::string(64, '0') + R"("]})");
            // The rate 0x10 is padded to 16 hex digits in the same way; the id string is passed
            // through unchanged.
            sawRate |= contains(r, R"({"id":9,"jsonrpc":"2.0","method":"eth_submitHashrate","params":["0x0000000000000010","0xid"]})");
        }
        return sawSubmit && sawRate;
    }, seconds(5));
    EXPECT_TRUE(sawSubmit);
    EXPECT_TRUE(sawRate);
}

TEST(EthGetworkClient, ErrorStatusDisconnects)
{
    LogCapture log;
    // Every request gets a bare 500 status line with no headers or body.
    HttpTestNode node([](const std::string&) { return std::string("HTTP/1.0 500 Internal Server Error\r\n\r\n"); });
    GetworkHarness h("http://127.0.0.1:" + std::to_string(node.port()) + "/rpc?x=1");
    h.call([](EthGetworkClient& c) { c.connect(); });
    // An error status produces exactly one disconnection, and the log names host:port together
    // with the status text.
    ASSERT_TRUE(waitFor([&] { return h.locked([&] { return h.ev.disconnected; }) == 1; }, seconds(5)));
    EXPECT_TRUE(contains(log.text(), "127.0.0.1:" + std::to_string(node.port()) +
                                         " reported status 500 Internal Server Error\n"));
    EXPECT_EQ(node.requests()[0].substr(0, 24), "POST /rpc HTTP/1.0\r\nHost");
}

// The node is reached at the address in brackets and named with them.
TEST(EthGetworkClient, BracketedIPv6Address)
{
    // This node listens on the IPv6 loopback and answers false, which is enough to capture the
    // request.
    HttpTestNode node([](const std::string&) { return ok(R"({"id":1,"jsonrpc":"2.0","result":false})"); },
        Loopback::IPv6);
    GetworkHarness h("getwork://[::1]:" + std::to_string(node.port()) + "/rpc");
    h.call([](EthGetworkClient& c) { c.connect(); });
    ASSERT_TRUE(waitFor([&] { return !node.requests().empty(); }, seconds(5)));
    // The Host header keeps the brackets around ::1, and the path /rpc from the URI appears in the
    // request line.
    EXPECT_EQ(node.requests()[0].substr(0, 40), "POST /rpc HTTP/1.0\r\nHost: [::1]\r\nContent");
}

// A client destroyed while its poll timer waits: the cancelled wait completes
// on the I/O thread after the client is gone and must not reach it (the
// sanitizer builds report a call on the destroyed client).
TEST(EthGetworkClient, DestroyedWithPollPending)
{
    LogCapture log;
    HttpTestNode node([](const std::string&) {
        return ok(R"({"id":1,"jsonrpc":"2.0","result":["0x)" + kHeader + R"(","0x)" + kSeed + R"(","0x)" + kTarget +
                  R"("]})");
    });
    // A local io_context with no work guard, driven on this thread, so the test decides exactly
    // when handlers run.
    boost::asio::io_context io;
    // Poll interval 60000 ms, far longer than the test runs, so the poll timer is still waiting
    // when the client is destroyed.
    auto client = std::make_unique<EthGetworkClient>(180, 60000, io);
    client->setConnection(std::make_shared<URI>("getwork://127.0.0.1:" + std::to_string(node.port())));
    bool worked = false;
    client->setWorkHandler([&](const WorkPackage&) { worked = true; });
    client->connect();
    const auto deadline = std::chrono::steady_clock::now() + seconds(5);
    // Runs one handler at a time until the first work arrives or five seconds pass.
    while (!worked && std::chrono::steady_clock::now() < deadline)
        io.run_one_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(worked);

    // Destroying the client cancels its timer wait, and the cancelled completion is left queued on
    // io.
    client.reset();
    // io can be left stopped after running out of work; restart lets run_for execute the queued
    // cancellation.
    io.restart();
    io.run_for(std::chrono::milliseconds(100));  // the cancelled poll completes
}

// A node whose answer does not end, or comes a byte at a time: the client
// drops it with one line and disconnects, so the pool manager reconnects.
TEST(EthGetworkClient, AnswerIsBoundedInSizeAndTime)
{
    // Each case has a raw socket writer for the node, the text expected before and after host:port
    // in the warning line, and the answer time-out given to the client.
    struct Case
    {
        const char* name;
        HttpTestNode::Writer writer;
        std::string prefix, suffix;  // of the warning line, around host:port
        std::chrono::milliseconds timeout;
    };
    const std::vector<Case> cases = {
        {"endless",
            [](int fd, const std::atomic<bool>& stop) {
                // A complete status line and header, then a body that runs far past the 65536-byte
                // bound.
                std::string head = "HTTP/1.0 200 OK\r\n\r\n";
                ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
                const std::string chunk(65536, 'x');
                // 64 MB at most, so that a client that reads on still ends the test.
                for (int i = 0; i < 1024 && !stop; ++i)
                    if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0)
                        break;
            },
            "Answer from ", " is larger than 65536 bytes, dropped\n", EthGetworkClient::kAnswerTimeout},
        {"one line of 100 KB",
            [](int fd, const std::atomic<bool>&) {
                // A single answer of about 100 000 bytes sent in one call, already past the bound
                // before its line feed.
                const std::string answer =
                    "HTTP/1.0 200 OK\r\n\r\n{\"id\":1,\"result\":[\"0x" + std::string(100000, '1') + "\"]}\n";
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            },
            "Answer from ", " is larger than 65536 bytes, dropped\n", EthGetworkClient::kAnswerTimeout},
        {"dribble",
            [](int fd, const std::atomic<bool>& stop) {
                // A 40-byte answer sent one byte every 250 ms needs about 10 seconds, well past
                // the one-second time-out for this case.
                const std::string answer = "HTTP/1.0 200 OK\r\n\r\n{\"id\":1,\"result\":[]}\n";
                for (size_t i = 0; i < answer.size() && !stop; ++i)
                {
                    ::send(fd, &answer[i], 1, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                }
            },
            "No complete answer from ", " in 1 seconds\n", std::chrono::seconds(1)},
    };
    // Each case gets its own log, node and harness, so nothing left over from one case can reach
    // the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        HttpTestNode node(c.writer);
        GetworkHarness h("getwork://127.0.0.1:" + std::to_string(node.port()));
        h.call([&](EthGetworkClient& cl) {
            // Keeps the default byte bound and sets this case's time-out, on the I/O thread and
            // before connect, so the first exchange already uses them.
            cl.setAnswerLimits(EthGetworkClient::kMaxAnswerBytes, c.timeout);
            cl.connect();
        });
        ASSERT_TRUE(waitFor([&] { return h.locked([&] { return h.ev.disconnected; }) == 1; }, seconds(10)))
            << log.text();
        // A read that completes after the exchange was ended is not a second fault.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(h.locked([&] { return h.ev.disconnected; }), 1) << log.text();
        EXPECT_TRUE(contains(log.text(), c.prefix + "127.0.0.1:" + std::to_string(node.port()) + c.suffix))
            << log.text();
    }
}

// The time-out ends an exchange whose answer is still streaming in: a read
// that completed just before it (posted, not yet run) is dropped. It once read
// on from the closed socket, logged "Bad file descriptor" and disconnected a
// second time.
TEST(EthGetworkClient, ReadCompletingAfterTheTimeOutIsDropped)
{
    LogCapture log;
    // Sends 64 KiB chunks until the node is stopped or a send fails, so data is still arriving
    // when the time-out fires.
    HttpTestNode node([](int fd, const std::atomic<bool>& stop) {
        const std::string chunk(65536, 'x');
        while (!stop && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0)
        {
        }
    });
    GetworkHarness h("getwork://127.0.0.1:" + std::to_string(node.port()));
    h.call([&](EthGetworkClient& cl) {
        // A bound of 256 << 20 bytes keeps the size check out of the way, so the 200 ms time-out
        // is what ends the exchange.
        cl.setAnswerLimits(std::size_t(256) << 20, std::chrono::milliseconds(200));
        cl.connect();
    });
    ASSERT_TRUE(waitFor([&] { return h.locked([&] { return h.ev.disconnected; }) >= 1; }, seconds(10)))
        << log.text();
    // Leaves time for any read completion queued behind the time-out to run; a second
    // disconnection or a read error in the log would show it was acted on.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(h.locked([&] { return h.ev.disconnected; }), 1);
    EXPECT_FALSE(contains(log.text(), "Error reading from")) << log.text();
}

// What a node's answer may be is checked on the text, before any of it is
// built: a real answer is an object of id, jsonrpc, result and error.
TEST(GetworkDetail, RefusedShape)
{
    // A 40-character member name; the expected refusal quotes only its first 32 characters.
    const std::string name40(40, 'n');
    const struct
    {
        std::string text;
        std::string refusal;
    } cases[] = {
        {R"({"id":1,"jsonrpc":"2.0","result":["0x11","0x22","0x33"]})", ""},
        {R"( { "id" : 1 , "result" : [1, 2, {"a": [3, "]}"]}], "error" : null } )", ""},
        {R"({"id":1,"result":"a\"b,\"c\":1"})", ""},
        {R"({"result":{"x":"}"},"id":1,"z":2})", R"(it has the member "z")"},
        {R"({"id":1,"result":true,"extra":[1,1,1]})", R"(it has the member "extra")"},
        {"/* c */ {\"id\":1, // x\n \"junk\":1}", R"(it has the member "junk")"},
        {R"({"i\u0064":1})", R"(it has the member "i\u0064")"},
        {"{\"" + name40 + "\":1}", "it has the member \"" + name40.substr(0, 32) + "\""},
        {"{\"a\x1b[2J\":1}", R"(it has the member "a")"},
        {"[1,2,3]", "it is an array"},
        {"  [", "it is an array"},
        // Left to the JSON reader.
        {"{}", ""},
        {R"({"id":1,)", ""},
        {R"({"id" 1})", ""},
        {"not json", ""},
        {"", ""},
    };
    // An empty refusal means the shape passes and the text is handed to the JSON reader; in the
    // cases, names nested inside result or strings don't count, comments are skipped, an escape is
    // reported as written, and an escape byte ends the quoted name at "a".
    for (const auto& c : cases)
        EXPECT_EQ(getwork_detail::refusedShape(c.text), c.refusal) << c.text;
}

// A node that adds members to an otherwise good answer, or answers with an
// array, is refused with one line per answer; nothing of it becomes work, and
// polling goes on.
TEST(EthGetworkClient, AnswersOfAnotherShapeAreRefused)
{
    LogCapture log;
    const std::string work = R"("result":["0x)" + kHeader + R"(","0x)" + kSeed + R"(","0x)" + kTarget + R"("])";
    std::atomic<int> served{0};
    // Odd-numbered answers are good work plus an extra member junk, even-numbered ones are a bare
    // array; served is atomic because the node's thread updates it on every request.
    HttpTestNode node([&](const std::string&) {
        return ok(++served % 2 ? R"({"id":1,)" + work + R"(,"junk":[1,1,1,1]})" : std::string("[1,1,1,1]"));
    });
    GetworkHarness h("getwork://127.0.0.1:" + std::to_string(node.port()));
    h.call([](EthGetworkClient& c) { c.connect(); });
    // Three requests mean both shapes have been served and that polling went on after a refusal.
    ASSERT_TRUE(waitFor([&] { return node.requests().size() >= 3; }, seconds(5))) << log.text();
    // Neither shape became work or caused a disconnection; each was only logged.
    EXPECT_EQ(h.locked([&] { return h.ev.works.size(); }), 0u);
    EXPECT_EQ(h.locked([&] { return h.ev.disconnected; }), 0);
    const std::string host = "127.0.0.1:" + std::to_string(node.port());
    EXPECT_TRUE(contains(log.text(), "Answer from " + host +
                                         " refused: it has the member \"junk\"; an answer holds only id, jsonrpc, "
                                         "result and error\n"))
        << log.text();
    EXPECT_TRUE(contains(log.text(), "Answer from " + host +
                                         " refused: it is an array; an answer holds only id, jsonrpc, result and "
                                         "error\n"))
        << log.text();
}
