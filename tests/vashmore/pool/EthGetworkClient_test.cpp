// Getwork client against a loopback HTTP/1.0 node that answers each POST from a script.

#include "vashmore/pool/EthGetworkClient.h"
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
const std::string kHeader = "1111111111111111111111111111111111111111111111111111111111111111";
const std::string kSeed = "2222222222222222222222222222222222222222222222222222222222222222";
const std::string kTarget = "00000000ffff0000000000000000000000000000000000000000000000000000";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Reads one request (headers and Content-Length body), records it, sends the
// script's whole answer and closes. A writer instead sends the answer itself
// over the connection, for as long as it likes (it is told when to give up).
class HttpNode
{
public:
    using Script = std::function<std::string(const std::string& body)>;
    using Writer = std::function<void(int fd, const std::atomic<bool>& stop)>;
    explicit HttpNode(Script script) : HttpNode(std::move(script), Writer()) {}
    explicit HttpNode(Writer writer) : HttpNode(Script(), std::move(writer)) {}
    HttpNode(Script script, Writer writer) : m_script(std::move(script)), m_writer(std::move(writer))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 8);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~HttpNode()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    uint16_t port() const { return m_port; }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void run()
    {
        while (!m_stop)
        {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string in;
            char buf[4096];
            for (;;)
            {
                auto headerEnd = in.find("\r\n\r\n");
                if (headerEnd != std::string::npos)
                {
                    auto cl = in.find("Content-Length: ");
                    size_t length = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
                    if (in.size() >= headerEnd + 4 + length)
                        break;
                }
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                in.append(buf, static_cast<size_t>(n));
            }
            std::string body = in.substr(std::min(in.size(), in.find("\r\n\r\n") + 4));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(in);
            }
            if (m_writer)
                m_writer(c, m_stop);
            else
            {
                std::string out = m_script(body);
                ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }
    Script m_script;
    Writer m_writer;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

std::string ok(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + body + "\n";
}

struct Events
{
    std::mutex mutex;
    int connected = 0, disconnected = 0;
    std::vector<WorkPackage> works;
    std::vector<std::pair<bool, unsigned>> shares;
};

class GetworkHarness
{
public:
    GetworkHarness(const std::string& uri, int workTimeout = 180, unsigned pollMs = 50)
      : m_guard(boost::asio::make_work_guard(m_io)), client(workTimeout, pollMs, m_io)
    {
        client.setConnection(std::make_shared<URI>(uri));
        client.setConnectedHandler([this] { std::lock_guard<std::mutex> l(ev.mutex); ++ev.connected; });
        client.setDisconnectedHandler([this] { std::lock_guard<std::mutex> l(ev.mutex); ++ev.disconnected; });
        client.setWorkHandler([this](const WorkPackage& wp) { std::lock_guard<std::mutex> l(ev.mutex); ev.works.push_back(wp); });
        client.setAcceptedHandler([this](const int64_t&, const unsigned& m, bool) {
            std::lock_guard<std::mutex> l(ev.mutex);
            ev.shares.push_back({true, m});
        });
        client.setRejectedHandler([this](const int64_t&, const unsigned& m) {
            std::lock_guard<std::mutex> l(ev.mutex);
            ev.shares.push_back({false, m});
        });
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~GetworkHarness()
    {
        call([](EthGetworkClient& c) {
            if (c.isConnected())
                c.disconnect();
        });
        m_io.stop();
        m_thread.join();
    }
    void call(const std::function<void(EthGetworkClient&)>& f)
    {
        std::promise<void> done;
        boost::asio::post(m_io, [&] {
            f(client);
            done.set_value();
        });
        done.get_future().wait();
    }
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
    EthGetworkClient client;

private:
    std::thread m_thread;
};
}  // namespace

TEST(EthGetworkClient, PollsWorkAndSubmitsSolutions)
{
    LogCapture log;
    HttpNode node([](const std::string& body) {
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

    const std::string body = R"({"id":1,"jsonrpc":"2.0","method":"eth_getWork","params":[]})";
    EXPECT_EQ(node.requests()[0], "POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + body);

    h.call([&](EthGetworkClient& c) {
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
    waitFor([&] {
        for (const auto& r : node.requests())
        {
            sawSubmit |= contains(r, R"({"id":40,"jsonrpc":"2.0","method":"eth_submitWork","params":["0x0000000000000abc","0x)" +
                                         kHeader + R"(","0x)" + std::string(64, '0') + R"("]})");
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
    HttpNode node([](const std::string&) { return std::string("HTTP/1.0 500 Internal Server Error\r\n\r\n"); });
    GetworkHarness h("http://127.0.0.1:" + std::to_string(node.port()) + "/rpc?x=1");
    h.call([](EthGetworkClient& c) { c.connect(); });
    ASSERT_TRUE(waitFor([&] { return h.locked([&] { return h.ev.disconnected; }) == 1; }, seconds(5)));
    EXPECT_TRUE(contains(log.text(), "127.0.0.1:" + std::to_string(node.port()) +
                                         " reported status 500 Internal Server Error\n"));
    EXPECT_EQ(node.requests()[0].substr(0, 24), "POST /rpc HTTP/1.0\r\nHost");
}

// A client destroyed while its poll timer waits: the cancelled wait completes
// on the I/O thread after the client is gone and must not reach it (the
// sanitizer builds report a call on the destroyed client).
TEST(EthGetworkClient, DestroyedWithPollPending)
{
    LogCapture log;
    HttpNode node([](const std::string&) {
        return ok(R"({"id":1,"jsonrpc":"2.0","result":["0x)" + kHeader + R"(","0x)" + kSeed + R"(","0x)" + kTarget +
                  R"("]})");
    });
    boost::asio::io_context io;
    auto client = std::make_unique<EthGetworkClient>(180, 60000, io);
    client->setConnection(std::make_shared<URI>("getwork://127.0.0.1:" + std::to_string(node.port())));
    bool worked = false;
    client->setWorkHandler([&](const WorkPackage&) { worked = true; });
    client->connect();
    const auto deadline = std::chrono::steady_clock::now() + seconds(5);
    while (!worked && std::chrono::steady_clock::now() < deadline)
        io.run_one_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(worked);

    client.reset();
    io.restart();
    io.run_for(std::chrono::milliseconds(100));  // the cancelled poll completes
}

// A node whose answer does not end, or comes a byte at a time: the client
// drops it with one line and disconnects, so the pool manager reconnects.
TEST(EthGetworkClient, AnswerIsBoundedInSizeAndTime)
{
    struct Case
    {
        const char* name;
        HttpNode::Writer writer;
        std::string prefix, suffix;  // of the warning line, around host:port
        std::chrono::milliseconds timeout;
    };
    const std::vector<Case> cases = {
        {"endless",
            [](int fd, const std::atomic<bool>& stop) {
                std::string head = "HTTP/1.0 200 OK\r\n\r\n";
                ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
                const std::string chunk(65536, 'x');
                // 64 MB at most, so that a client that reads on still ends the test.
                for (int i = 0; i < 1024 && !stop; ++i)
                    if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0)
                        break;
            },
            "Answer from ", " is larger than 4194304 bytes, dropped\n", EthGetworkClient::kAnswerTimeout},
        {"dribble",
            [](int fd, const std::atomic<bool>& stop) {
                const std::string answer = "HTTP/1.0 200 OK\r\n\r\n{\"id\":1,\"result\":[]}\n";
                for (size_t i = 0; i < answer.size() && !stop; ++i)
                {
                    ::send(fd, &answer[i], 1, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                }
            },
            "No complete answer from ", " in 1 seconds\n", std::chrono::seconds(1)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        HttpNode node(c.writer);
        GetworkHarness h("getwork://127.0.0.1:" + std::to_string(node.port()));
        h.call([&](EthGetworkClient& cl) {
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
    HttpNode node([](int fd, const std::atomic<bool>& stop) {
        const std::string chunk(65536, 'x');
        while (!stop && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0)
        {
        }
    });
    GetworkHarness h("getwork://127.0.0.1:" + std::to_string(node.port()));
    h.call([&](EthGetworkClient& cl) {
        cl.setAnswerLimits(std::size_t(256) << 20, std::chrono::milliseconds(200));
        cl.connect();
    });
    ASSERT_TRUE(waitFor([&] { return h.locked([&] { return h.ev.disconnected; }) >= 1; }, seconds(10)))
        << log.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(h.locked([&] { return h.ev.disconnected; }), 1);
    EXPECT_FALSE(contains(log.text(), "Error reading from")) << log.text();
}
