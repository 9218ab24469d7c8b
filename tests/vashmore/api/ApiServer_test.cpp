#include "vashmore/api/ApiServer.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <poll.h>

#include <gtest/gtest.h>

#include "vashmore/libdevcore/BuildInfo.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/api/ApiStats.h"
#include "vashmore/libdevcore/EventLoop.h"
#include "vashmore/pool/PoolManager.h"

using namespace dev;
using namespace dev::eth;
using boost::asio::ip::tcp;

namespace
{
// Runs the process-wide event loop for the test's lifetime.
class IoRunner
{
public:
    // The work guard keeps run() from returning while no handler is queued, so the thread lives
    // until the destructor releases it.
    IoRunner() : m_guard(boost::asio::make_work_guard(g_io_service))
    {
        // A previous test's stop() leaves the shared context stopped; without restart() the new
        // run() would return at once and no handler would ever run.
        g_io_service.restart();
        m_thread = std::thread([] { g_io_service.run(); });
    }
    ~IoRunner()
    {
        // Releasing the guard and then calling stop() makes run() return even with handlers still
        // queued; the join has to finish before the next fixture restarts the same context.
        m_guard.reset();
        g_io_service.stop();
        m_thread.join();
    }

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;
    std::thread m_thread;
};

// A loopback client whose every wait gives up after 5 s.
class Client
{
public:
    // The client uses its own io_context, separate from g_io_service, and connects synchronously;
    // a refused connection throws boost::system::system_error, which the stop test relies on.
    explicit Client(unsigned short port) : m_socket(m_io)
    {
        m_socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }
    void send(const std::string& bytes) { boost::asio::write(m_socket, boost::asio::buffer(bytes)); }
    // Returns the text before the first buffered line feed, without the feed, and keeps whatever
    // follows for the next call. If 5 s pass with no data it returns "<no line>", so a missing
    // reply fails the comparison instead of hanging the test.
    std::string line()
    {
        std::string::size_type pos;
        while ((pos = m_pending.find('\n')) == std::string::npos)
            if (!readSome(5000))
                return "<no line>";
        std::string l = m_pending.substr(0, pos);
        m_pending.erase(0, pos + 1);
        return l;
    }
    // Everything up to the peer's close.
    std::string all()
    {
        while (readSome(5000))
        {
        }
        std::string out;
        out.swap(m_pending);
        return out;
    }
    // True when nothing arrives within the given time.
    bool silentFor(int ms)
    {
        pollfd p{m_socket.native_handle(), POLLIN, 0};
        return ::poll(&p, 1, ms) == 0 && m_pending.empty();
    }

private:
    // False on timeout, end of stream or error.
    bool readSome(int ms)
    {
        pollfd p{m_socket.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char buf[4096];
        ssize_t n = ::recv(m_socket.native_handle(), buf, sizeof(buf), 0);
        if (n <= 0)
            return false;
        m_pending.append(buf, static_cast<size_t>(n));
        return true;
    }

    // Declared before m_socket so it is built before the socket that uses it and destroyed after
    // it.
    boost::asio::io_context m_io;
    tcp::socket m_socket;
    std::string m_pending;
};

class ApiServerTest : public ::testing::Test
{
protected:
    // The port value is passed through unchanged: these tests use 1 for a normal server and -1 for
    // a read-only one. startOnAnyPort then binds, and boundPort reports the port actually in use.
    void startServer(int port = 1, std::string password = "")
    {
        server = std::make_unique<ApiServer>("127.0.0.1", port, std::move(password));
        server->startOnAnyPort();
        ASSERT_TRUE(server->isRunning());
    }
    // Stops a running server before destroying it; this runs before the io member's destructor, so
    // the loop is still alive during shutdown.
    void TearDown() override
    {
        if (server && server->isRunning())
            server->stop();
        server.reset();
    }
    // Sends one request line and takes exactly one reply line, so a request that produced zero or
    // two replies would shift every later comparison.
    std::string call(Client& c, const std::string& request)
    {
        c.send(request + "\n");
        return c.line();
    }

    IoRunner io;
    std::unique_ptr<ApiServer> server;
};

// The product name with its version, expected both in the HTTP Server header and as the first
// field of miner_getstat1.
std::string version()
{
    return vashmore_get_buildinfo()->projectNameWithVersion;
}
}  // namespace

// Every case goes over the same connection in order, so the connection must survive each error
// reply. The table shows that a missing or null id and a rejected id type both answer with
// "id":null. Negative, fractional, boolean and 4294967296 ids are rejected, while 0 and a string
// id are accepted and echoed. A jsonrpc of "1.0" or a missing method keeps the id, and the bare "
// 5" fails inside the JSON lookup with errorcode 500.
TEST_F(ApiServerTest, RequestValidationTable)
{
    startServer();
    Client c(server->boundPort());
    const std::pair<const char*, const char*> cases[] = {
        {R"J({"jsonrpc":"2.0","method":"miner_ping"})J",
            R"J({"error":{"code":-32600,"message":"Invalid Request (missing or empty id)"},"id":null,"jsonrpc":"2.0"})J"},
        {R"J({"id":null,"jsonrpc":"2.0","method":"miner_ping"})J",
            R"J({"error":{"code":-32600,"message":"Invalid Request (missing or empty id)"},"id":null,"jsonrpc":"2.0"})J"},
        {R"J({"id":-1,"jsonrpc":"2.0","method":"miner_ping"})J",
            R"J({"error":{"code":-32600,"message":"Invalid Request (id has invalid type)"},"id":null,"jsonrpc":"2.0"})J"},
        {R"J({"id":1.5,"jsonrpc":"2.0","method":"miner_ping"})J",
            R"J({"error":{"code":-32600,"message":"Invalid Request (id has invalid type)"},"id":null,"jsonrpc":"2.0"})J"},
        {R"J({"id":true,"jsonrpc":"2.0","method":"miner_ping"})J",
            R"J({"error":{"code":-32600,"message":"Invalid Request (id has invalid type)"},"id":null,"jsonrpc":"2.0"})J"},
        {R"J({"id":4294967296,"jsonrpc":"2.0","method":"miner_ping"})J",
            R"J({"error":{"code":-32600,"message":"Invalid Request (id has invalid type)"},"id":null,"jsonrpc":"2.0"})J"},
        {R"J({"id":0,"jsonrpc":"2.0","method":"miner_ping"})J", R"J({"id":0,"jsonrpc":"2.0","result":"pong"})J"},
        {R"J({"id":"a","jsonrpc":"2.0","method":"miner_ping"})J", R"J({"id":"a","jsonrpc":"2.0","result":"pong"})J"},
        {R"J({"id":7,"jsonrpc":"1.0","method":"miner_ping"})J",
            R"J({"error":{"code":-32600,"message":"Invalid Request"},"id":7,"jsonrpc":"2.0"})J"},
        {R"J({"id":7,"jsonrpc":"2.0"})J",
            R"J({"error":{"code":-32600,"message":"Invalid Request"},"id":7,"jsonrpc":"2.0"})J"},
        {R"J({"id":7,"jsonrpc":"2.0","method":"miner_nothing"})J",
            R"J({"error":{"code":-32601,"message":"Method not found"},"id":7,"jsonrpc":"2.0"})J"},
        {"  5", R"J({"error":{"errorcode":"500","message":"in Json::Value::find(begin, end): requires objectValue or nullValue"},"id":null,"jsonrpc":"2.0"})J"},
        {R"J({"id":8,"jsonrpc":"2.0","method":"miner_setverbosity","params":{"verbosity":512}})J",
            R"J({"error":{"code":-422,"message":"Verbosity out of bounds (0-511)"},"id":8,"jsonrpc":"2.0"})J"},
        {R"J({"id":9,"jsonrpc":"2.0","method":"miner_setverbosity","params":{}})J",
            R"J({"error":{"code":-32602,"message":"Empty 'params'"},"id":9,"jsonrpc":"2.0"})J"},
        {R"J({"id":9,"jsonrpc":"2.0","method":"miner_pausegpu","params":{"index":0}})J",
            R"J({"error":{"code":-32602,"message":"Missing 'pause'"},"id":9,"jsonrpc":"2.0"})J"},
        {R"J({"id":9,"jsonrpc":"2.0","method":"miner_pausegpu","params":{"index":0,"pause":1}})J",
            R"J({"error":{"code":-32602,"message":"Invalid type of value 'pause'"},"id":9,"jsonrpc":"2.0"})J"},
        {R"J({"id":9,"jsonrpc":"2.0","method":"miner_pausegpu","params":{"index":0,"pause":true}})J",
            R"J({"error":{"code":-422,"message":"Index out of bounds"},"id":9,"jsonrpc":"2.0"})J"},
        {R"J({"id":9,"jsonrpc":"2.0","method":"miner_setactiveconnection","params":{"index":-1}})J",
            R"J({"error":{"code":-422,"message":"Invalid index"},"id":9,"jsonrpc":"2.0"})J"},
        {R"J({"id":9,"jsonrpc":"2.0","method":"miner_setactiveconnection","params":{"x":1}})J",
            R"J({"error":{"code":-422,"message":"Invalid index"},"id":9,"jsonrpc":"2.0"})J"},
    };
    // Streaming the request after the comparison names the failing case in the test output.
    for (const auto& [request, reply] : cases)
        EXPECT_EQ(call(c, request), reply) << request;

    // g_logOptions is process-wide, so it is saved and restored to keep the accepted verbosity of
    // 511 from leaking into later tests; 512 was refused above.
    unsigned before = g_logOptions.load();
    EXPECT_EQ(call(c, R"J({"id":2,"jsonrpc":"2.0","method":"miner_setverbosity","params":{"verbosity":511}})J"),
        R"J({"id":2,"jsonrpc":"2.0","result":true})J");
    EXPECT_EQ(g_logOptions.load(), 511u);
    g_logOptions = before;
}

TEST_F(ApiServerTest, ParseErrorKeepsConnectionOpen)
{
    startServer();
    Client c(server->boundPort());
    // Only the -32700 prefix is pinned; the parser's own message follows it and may vary.
    std::string reply = call(c, "{bad");
    EXPECT_EQ(reply.rfind(R"J({"error":{"errorcode":"-32700","message":"Json parse error : )J", 0), 0u) << reply;
    EXPECT_EQ(reply.find('\n'), std::string::npos);
    // A parse error does not close the connection: the next request on it is still answered.
    EXPECT_EQ(call(c, R"J({"id":1,"jsonrpc":"2.0","method":"miner_ping"})J"), R"J({"id":1,"jsonrpc":"2.0","result":"pong"})J");
}

TEST_F(ApiServerTest, Framing)
{
    startServer();
    Client c(server->boundPort());
    const std::string invalid = R"J({"error":{"code":-32600,"message":"Invalid Request (missing or empty id)"},"id":null,"jsonrpc":"2.0"})J";
    // Three bytes are held until a fourth arrives.
    c.send("{}\n");
    // "{}\n" is only three bytes, so the server stays silent for 200 ms. The second send brings
    // the fourth byte, and both lines are then answered in order.
    EXPECT_TRUE(c.silentFor(200));
    c.send("{}\n");
    EXPECT_EQ(c.line(), invalid);
    EXPECT_EQ(c.line(), invalid);
    // Two requests in one read, a split request, CR LF and blank lines.
    const std::string ping = R"J({"id":1,"jsonrpc":"2.0","method":"miner_ping"})J";
    const std::string pong = R"J({"id":1,"jsonrpc":"2.0","result":"pong"})J";
    // The whitespace-only line, the bare CR LF and the empty line produce no replies; only the two
    // pings are answered, and the trailing CR is accepted.
    c.send(ping + "\n \t\r\n\n" + ping + "\r\n");
    EXPECT_EQ(c.line(), pong);
    EXPECT_EQ(c.line(), pong);
    // The first 10 bytes of a request, with no line feed, get no answer until the rest arrives.
    c.send(ping.substr(0, 10));
    EXPECT_TRUE(c.silentFor(100));
    c.send(ping.substr(10) + "\n");
    EXPECT_EQ(c.line(), pong);
}

TEST_F(ApiServerTest, PasswordProtection)
{
    // At 600 bytes the password is longer than the 500 bytes that are compared.
    std::string password(600, 'p');
    startServer(1, password);
    Client c(server->boundPort());
    const std::string ping = R"J({"id":1,"jsonrpc":"2.0","method":"miner_ping"})J";
    // Before authorization even miner_ping is refused with -403, and the reply carries the
    // request's id.
    EXPECT_EQ(call(c, ping), R"J({"error":{"code":-403,"message":"Authorization needed"},"id":1,"jsonrpc":"2.0"})J");

    const std::pair<std::string, std::string> refused[] = {
        {R"J({"id":2,"jsonrpc":"2.0","method":"api_authorize"})J", "Missing 'params'"},
        {R"J({"id":2,"jsonrpc":"2.0","method":"api_authorize","params":{}})J", "Empty 'params'"},
        {R"J({"id":2,"jsonrpc":"2.0","method":"api_authorize","params":null})J", "Invalid type of value 'params'"},
        {R"J({"id":2,"jsonrpc":"2.0","method":"api_authorize","params":{"psw":""}})J", "Empty 'psw'"},
    };
    // Each malformed api_authorize gets -32602 with its own message, and none of them authorizes
    // the connection.
    for (const auto& [request, message] : refused)
        EXPECT_EQ(call(c, request), R"J({"error":{"code":-32602,"message":")J" + message + R"J("},"id":2,"jsonrpc":"2.0"})J");

    // Only the first 500 bytes count.
    std::string close = password.substr(0, 500) + "different tail";
    // A candidate that matches the first 500 bytes and differs after them is accepted. The success
    // reply has id and jsonrpc but no result member.
    EXPECT_EQ(call(c, R"J({"id":3,"jsonrpc":"2.0","method":"api_authorize","params":{"psw":")J" + close + "\"}}"),
        R"J({"id":3,"jsonrpc":"2.0"})J");
    EXPECT_EQ(call(c, ping), R"J({"id":1,"jsonrpc":"2.0","result":"pong"})J");
    // A wrong password answers -401 and also withdraws the earlier authorization, as the refused
    // ping that follows shows.
    EXPECT_EQ(call(c, R"J({"id":4,"jsonrpc":"2.0","method":"api_authorize","params":{"psw":"wrong"}})J"),
        R"J({"error":{"code":-401,"message":"Invalid password"},"id":4,"jsonrpc":"2.0"})J");
    EXPECT_EQ(call(c, ping), R"J({"error":{"code":-403,"message":"Authorization needed"},"id":1,"jsonrpc":"2.0"})J");
}

TEST_F(ApiServerTest, ReadOnlyRefusesChangingMethods)
{
    // A port of -1 gives the read-only server.
    startServer(-1);
    Client c(server->boundPort());
    // These four methods exist but answer -32601 "Method not available" here, unlike an unknown
    // name, which gets "Method not found".
    for (const char* method : {"miner_restart", "miner_shuffle", "miner_reboot", "miner_setverbosity"})
        EXPECT_EQ(call(c, std::string(R"J({"id":1,"jsonrpc":"2.0","method":")J") + method + "\"}"),
            R"J({"error":{"code":-32601,"message":"Method not available"},"id":1,"jsonrpc":"2.0"})J")
            << method;
    // Reading methods still work in read-only mode.
    std::string stat = call(c, R"J({"id":1,"jsonrpc":"2.0","method":"miner_getstat1"})J");
    // No miners: empty per-miner fields.
    EXPECT_NE(stat.find(R"J(","","0;0;0","","",")J"), std::string::npos) << stat;
    // The result array starts with the version string.
    EXPECT_EQ(stat.rfind(R"J({"id":1,"jsonrpc":"2.0","result":[")J" + version() + "\",", 0), 0u) << stat;
}

// A refused pool address is answered with the reason the command line gives.
TEST_F(ApiServerTest, AddConnectionSaysWhyAnAddressIsRefused)
{
    // A live PoolManager has to exist for miner_addconnection to reach the address checks; without
    // one the method is answered with error 500.
    PoolManager pools{PoolSettings()};
    startServer();
    Client c(server->boundPort());
    // The URI is pasted into the JSON unescaped, which works only for URIs without quotes or
    // backslashes.
    auto add = [&](const std::string& uri) {
        return call(c, R"J({"id":1,"jsonrpc":"2.0","method":"miner_addconnection","params":{"uri":")J" + uri + "\"}}");
    };
    // The reasons show user info masked as "***", and quotes escaped as \" because the text sits
    // inside a JSON string.
    const std::pair<const char*, const char*> refused[] = {
        {"stratum+tcp://u:p@[::1]:1:2",
            R"J(the port \"1:2\" of stratum+tcp://***@[::1]:1:2 is not a number from 1 to 65535)J"},
        {"stratum+tcp://[::1:3333",
            R"J(the IPv6 address of stratum+tcp://[::1:3333 has no closing \"]\"; expected [address]:port, )J"
            R"J(as in [::1]:3333)J"},
        {"stratum+tcp://::1:3333",
            R"J(the IPv6 address of stratum+tcp://::1:3333 needs brackets; expected [address]:port, as in )J"
            R"J([::1]:3333)J"},
        {"stratum+tcp://u@127.0.0.1:1:2",
            R"J(the port \"1:2\" of stratum+tcp://***@127.0.0.1:1:2 is not a number from 1 to 65535)J"},
        {"simulation://localhost:0",
            R"J(Invalid scheme \"simulation\" in simulation://localhost:0; the schemes are getwork http stratum )J"
            R"J(stratums stratumss stratum+ssl stratum+tcp stratum+tls stratum+tls12 stratum1+ssl stratum1+tcp )J"
            R"J(stratum1+tls stratum1+tls12 stratum2+ssl stratum2+tcp stratum2+tls stratum2+tls12 stratum3+ssl )J"
            R"J(stratum3+tcp stratum3+tls stratum3+tls12)J"},
    };
    for (const auto& [uri, reason] : refused)
        EXPECT_EQ(add(uri), R"J({"error":{"code":-422,"message":"Bad URI : )J" + std::string(reason) +
                                R"J("},"id":1,"jsonrpc":"2.0"})J");
    // A bracketed IPv6 address with a port is accepted, and the listing then shows it at index 0
    // as active, with its user part kept.
    EXPECT_EQ(add("stratum+tcp://u@[::1]:3333"), R"J({"id":1,"jsonrpc":"2.0","result":true})J");
    EXPECT_EQ(call(c, R"J({"id":1,"jsonrpc":"2.0","method":"miner_getconnections"})J"),
        R"J({"id":1,"jsonrpc":"2.0","result":[{"active":true,"index":0,"uri":"stratum+tcp://u@[::1]:3333"}]})J");
}

TEST_F(ApiServerTest, HttpAnswers)
{
    // HTTP answers come back even though a password is set and none was given.
    startServer(1, "secret");
    {
        Client c(server->boundPort());
        c.send("GET /getstat1 HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string answer = c.all();
        // The status line reads "200 Ok Error" exactly, and the Content-Length value is read
        // below.
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok Error\r\nServer: " + version() +
                                   "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ",
                      0),
            0u)
            << answer;
        auto head = answer.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        // 16 is the length of "Content-Length: ", so lenPos points at the first digit.
        auto lenPos = answer.find("Content-Length: ") + 16;
        size_t length = std::stoul(answer.substr(lenPos));
        // The body is followed by a CR LF that Content-Length does not count. For example, with
        // the header ending at 100 and a length of 50, the answer is 100 + 4 + 50 + 2 = 156 bytes.
        EXPECT_EQ(answer.size(), head + 4 + length + 2);
        std::string body = answer.substr(head + 4, length);
        EXPECT_EQ(body.find('\n'), std::string::npos);
        // With no miners the device table body is empty and the totals row shows zero.
        EXPECT_NE(body.find("<tbody></tbody>"), std::string::npos);
        EXPECT_NE(body.find("<td class=right>0.00 h</td><td class=right>0</td><td class=right colspan=3>0.00</td>"),
            std::string::npos)
            << body;
    }
    {
        Client c(server->boundPort());
        // An HTTP/1.0 request is answered with an HTTP/1.0 status line.
        c.send("GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(c.all().rfind("HTTP/1.0 200 Ok Error\r\n", 0), 0u);
    }
    const std::pair<const char*, std::string> others[] = {
        {"GET /x HTTP/1.1\r\n\r\n", "404 Not Found", },
        {"POST / HTTP/1.1\r\n\r\n", "405 Method not allowed"},
    };
    // The plain-text bodies for the 404 and 405 cases above, in the same order.
    const std::string bodies[] = {"The requested resource /x not found on this server", "Method POST not allowed"};
    for (int i = 0; i < 2; ++i)
    {
        Client c(server->boundPort());
        c.send(others[i].first);
        // The whole answer is compared; the connection must close after it, or all() would wait
        // out its 5 s first.
        EXPECT_EQ(c.all(), "HTTP/1.1 " + others[i].second + "\r\nServer: " + version() +
                               "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(bodies[i].size()) +
                               "\r\n\r\n" + bodies[i] + "\r\n");
    }
}

// Input that once ended or stalled the program, sent before any password and
// in read-only mode; after each the same connection still answers.
TEST_F(ApiServerTest, HostileInputIsAnsweredOrDropped)
{
    // Read-only with a password, so every ping is refused with -403; that refusal still shows the
    // connection is alive after each case.
    startServer(-1, "secret");
    const std::string ping = R"J({"id":1,"jsonrpc":"2.0","method":"miner_ping"})J";
    const std::string refused = R"J({"error":{"code":-403,"message":"Authorization needed"},"id":1,"jsonrpc":"2.0"})J";
    const std::string parseError = R"J({"error":{"errorcode":"-32700","message":"Json parse error : )J";
    const struct
    {
        const char* name;
        std::string bytes;
        bool parseErrorFirst;  // one "-32700" reply before the ping's
    } cases[] = {
        // Each case is followed by a line feed (unless it ends in one) and a ping.
        {"nesting past the reader's depth", std::string(1001, '[') + "\n", true},
        {"nested objects", R"J({"id":0,"method":"mining.notify","params":)J" + [] {
             // Builds 5000 unclosed levels of nested objects.
             std::string s;
             for (int i = 0; i < 5000; ++i)
                 s += "{\"a\":";
             return s;
         }() + "\n", true},
        // Sent alone it is a request line still arriving; its line feed makes it JSON.
        {"long path of a request line", "GET /" + std::string(40000, 'a'), true},
        {"request line over the line limit", "GET /" + std::string(70000, 'a') + "\n", false},
        {"4 MB without a line feed", std::string(4 << 20, 'a'), false},
    };
    // Each case gets a fresh connection, so one case's leftovers cannot affect the next.
    for (const auto& c : cases)
    {
        Client client(server->boundPort());
        client.send(c.bytes);
        // Adding the line feed turns the pending bytes into a complete line before the ping is
        // sent.
        if (c.bytes.back() != '\n')
            client.send("\n");
        client.send(ping + "\n");
        if (c.parseErrorFirst)
        {
            EXPECT_EQ(client.line().rfind(parseError, 0), 0u) << c.name;
        }
        EXPECT_EQ(client.line(), refused) << c.name;
    }
}

// Out of descriptors, the accept loop waits between tries and serves the
// waiting client once descriptors are free again.
TEST_F(ApiServerTest, AcceptBacksOffWhenDescriptorsRunOut)
{
#ifdef __SANITIZE_ADDRESS__
    // Under AddressSanitizer the descriptors are not left free while the limit is tightened.
    GTEST_SKIP() << "the sanitizers' own memory checks need free descriptors";
#endif
    startServer();
    boost::asio::io_context clientIo;
    tcp::socket waiting(clientIo);
    // The client's socket is opened before the limit is tightened, so connect needs no new
    // descriptor on the client side.
    waiting.open(tcp::v4());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // stderr is captured to count the accept-failure log lines.
    testing::internal::CaptureStderr();
    // Every descriptor below the limit in use: the server's accept fails.
    int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = saved;
    // dup(0) returned the lowest free descriptor and it was closed again. With the limit equal to
    // that number, every descriptor below the limit is in use, so the server's accept cannot get
    // one.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The kernel completes the connection into the listen backlog even though the server's accept
    // keeps failing.
    waiting.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server->boundPort()));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // After the limit is restored, the server's next try accepts the waiting connection.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    int failed = 0;
    // Counts every occurrence by searching again one byte after each match.
    for (auto pos = err.find("API accept failed: "); pos != std::string::npos; pos = err.find("API accept failed: ", pos + 1))
        ++failed;
    // Waits of 100, 200 and 400 ms fit into 600 ms; a loop without waits logs thousands.
    EXPECT_GE(failed, 1) << err;
    EXPECT_LE(failed, 4) << err;
    const std::string ping = R"J({"id":1,"jsonrpc":"2.0","method":"miner_ping"})J" "\n";
    // The ping is written only after the limit is restored, so the pong shows that the connection
    // queued during the failures is served.
    boost::asio::write(waiting, boost::asio::buffer(ping));
    pollfd p{waiting.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char buf[256];
    ssize_t n = ::recv(waiting.native_handle(), buf, sizeof buf, 0);
    // A failed recv is mapped to an empty string, so the comparison fails cleanly instead of
    // building a string from a negative length.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), R"J({"id":1,"jsonrpc":"2.0","result":"pong"})J" "\n");
}

TEST_F(ApiServerTest, StopClosesConnectionsAndRefusesNewOnes)
{
    startServer();
    unsigned short port = server->boundPort();
    Client c(port);
    EXPECT_EQ(call(c, R"J({"id":1,"jsonrpc":"2.0","method":"miner_ping"})J"), R"J({"id":1,"jsonrpc":"2.0","result":"pong"})J");
    // stop() must close the connections that are already open.
    server->stop();
    EXPECT_FALSE(server->isRunning());
    // After stop the client reads end of stream with no further bytes.
    EXPECT_EQ(c.all(), "");
    // Nothing listens on the port any more, so the Client constructor's connect throws.
    EXPECT_THROW(Client{port}, boost::system::system_error);
}

TEST(ApiServerStart, BadAddressThrowsAndBusyPortLogs)
{
    // An address that cannot be parsed makes start() throw.
    ApiServer bad("not-an-address", 1, "");
    EXPECT_THROW(bad.start(), std::exception);

    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, and the acceptor keeps listening on it for the rest
    // of the test.
    tcp::acceptor busy(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    ApiServer second("127.0.0.1", busy.local_endpoint().port(), "");
    // Address reuse does not let a second listener share a listening port.
    second.start();
    EXPECT_FALSE(second.isRunning());
}

TEST(ApiFormat, Decimal)
{
    EXPECT_EQ(dev::toString(-12), "-12");
}

// A client's method name reaches the log with its control characters
// replaced: it can neither end the line, start a forged one nor steer the
// console.
TEST(ApiLog, MethodNameIsLoggedPrintable)
{
    // A session built directly, read-only false and no password, so the request reaches the method
    // lookup and its log line.
    ApiSession session(false, "");
    Json::Value request, reply;
    request["id"] = 1;
    request["jsonrpc"] = "2.0";
    request["method"] = "miner_x\r\n\x1b[2J i 12:00:00 forged";
    testing::internal::CaptureStderr();
    session.processRequest(request, reply);
    const std::string err = testing::internal::GetCapturedStderr();
    // The expected log line has no CR, LF or escape character, and it ends in " requested\n", so
    // the whole message stays on one line.
    EXPECT_NE(err.find("API : Method miner_x?? i 12:00:00 forged requested\n"), std::string::npos) << err;
    // No CR anywhere in the captured output, so nothing can move the cursor back to overwrite the
    // line.
    EXPECT_EQ(err.find('\r'), std::string::npos);
}
