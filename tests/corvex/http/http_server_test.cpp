/*
 * Tests the HTTP server stack over real loopback sockets. A Server fixture wires an HttpsServer
 * through an HttpListenerProxy to a TcpListener on an ephemeral port, records each parsed request,
 * and replies through the test's answer callback. RawClient sends raw bytes from its own thread
 * while the test thread drives the event loop with runLoopUntil, so both sides make progress.
 * TearDown destroys the server first, then waits for HttpConnection::count() to reach zero, so
 * every test also checks that no connection outlives the server. Further tests cover listener
 * addresses, read timeouts, the connection cap, descriptor exhaustion in a child process, and
 * HttpMessage name and content-type helpers.
 */
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <llhttp.h>

#include "corvex/network/LogCapture.h"
#include "corvex/network/PoolClientRecorder.h"
#include "corvex/http/HttpConnection.h"
#include "corvex/http/HttpListenerProxy.h"
#include "corvex/http/HttpMessage.h"
#include "corvex/http/HttpReply.h"
#include "corvex/http/HttpsServer.h"
#include "corvex/http/TcpListener.h"
#include "corvex/runtime/SteadyClock.h"

using namespace corvex;

namespace {

// A client socket connected to the port, non-blocking, or -1.
int openClient(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family      = AF_INET;
    addr.sin_port        = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect is blocking, so the handshake has finished before the socket switches to
    // non-blocking mode below.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    // Non-blocking mode lets closedByServer poll the socket without hanging the test thread.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}


// True once the server closed the socket (end of stream or reset).
bool closedByServer(int fd)
{
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    // A result of zero is an orderly end of stream, and an error other than EAGAIN or EWOULDBLOCK
    // (such as a reset) also counts as closed. Received data returns false and is discarded.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Sends the pieces (with a pause between them) and reads until the server
// closes; runs beside the event loop.
class RawClient
{
public:
    // pieces is captured by copy, so the thread owns its own vector.
    RawClient(uint16_t port, std::vector<std::string> pieces)
    {
        m_thread = std::thread([this, port, pieces] {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family      = AF_INET;
            addr.sin_port        = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
                for (const auto &piece : pieces) {
                    ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
                    // The 30 ms pause makes each piece likely to reach the server as a separate
                    // read, which exercises parsing of split input.
                    usleep(30000);
                }
                char buf[4096];
                ssize_t n;
                // Reading stops only on end of stream or an error, so an exchange finishes only
                // once the server closes the connection.
                while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) {
                    m_response.append(buf, static_cast<size_t>(n));
                }
            }
            ::close(fd);
            // m_done is stored last, after m_response is complete and the socket is closed. The
            // atomic store publishes the response to the thread that sees it.
            m_done = true;
        });
    }

    // The join can only return after the client thread finishes, which needs the server to close
    // the connection while wait() runs the loop.
    ~RawClient() { m_thread.join(); }

    // The server lives on this thread's event loop, so waiting must keep running it. The result is
    // false after 5000 ms.
    bool wait() { return test::runLoopUntil([&] { return m_done.load(); }, 5000); }
    const std::string &response() const { return m_response; }

private:
    std::atomic<bool> m_done{ false };
    std::string m_response;
    std::thread m_thread;
};


// Records each request and answers it as the test says.
struct Server : IHttpDataListener
{
    // Port 0 asks for an ephemeral port. bind() returns the port, or a negative libuv error such
    // as UV_EADDRINUSE.
    Server()
    {
        https    = std::make_unique<HttpsServer>(proxy);
        listener = std::make_unique<TcpListener>("127.0.0.1", 0, https.get());
        port     = listener->bind();
    }

    void onHttpData(const HttpMessage &data) override
    {
        ids.push_back(data.id);
        urls.push_back(data.url);
        methods.push_back(data.method);
        // headers and body are overwritten on each request and keep only the latest, while ids,
        // urls and methods accumulate.
        headers = data.headers;
        body    = data.body;
        if (answer) {
            answer(data);
        }
    }

    // The proxy holds this Server as its listener and is built before the constructor body hands
    // it to HttpsServer.
    std::shared_ptr<HttpListenerProxy> proxy = std::make_shared<HttpListenerProxy>(this);
    std::unique_ptr<HttpsServer> https;
    std::unique_ptr<TcpListener> listener;
    int port = 0;
    std::function<void(const HttpMessage &)> answer;
    std::vector<uint64_t> ids;
    std::vector<std::string> urls;
    std::vector<int> methods;
    std::map<std::string, std::string> headers;
    std::string body;
};


class HttpServerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The server goes first, so its connections must close on their own. The count then has to
        // fall to zero within 2000 ms.
        server.reset();
        test::runLoopUntil([] { return HttpConnection::count() == 0; }, 2000);
        EXPECT_EQ(HttpConnection::count(), 0u);
        // The extra 20 ms lets pending close callbacks finish before the next test.
        test::runLoopFor(20);
    }

    std::string exchange(const std::vector<std::string> &pieces)
    {
        RawClient client(static_cast<uint16_t>(server->port), pieces);
        EXPECT_TRUE(client.wait());
        return client.response();
    }

    // Access-log lines end in the quoted user agent, so lines containing a double quote are the
    // logged replies.
    std::vector<std::string> errors() const { return test::linesWith(log.plain(), "\""); }

    test::LogCapture log;
    std::unique_ptr<Server> server = std::make_unique<Server>();
};

} // namespace


TEST_F(HttpServerTest, ARequestInPiecesKeepsItsWholeTargetAndTheFirstOfTwoHeaders)
{
    ASSERT_GT(server->port, 0);
    server->answer = [](const HttpMessage &data) { HttpReply(data.id, 204).end(); };

    // The target is split across two sends, and the header name repeats with different case. The
    // parser must join the target and keep only the first value under the lowercase key.
    const std::string response =
        exchange({ "GET /1/sum", "mary?x=1 HTTP/1.1\r\nX-Dup: first\r\nx-dup: second\r\nContent-Length: 2\r\n\r\n{}" });

    // The reply set no Connection header, so the server adds "Connection: close". A 204 gets no
    // Content-Length.
    EXPECT_EQ(response, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(server->urls.size(), 1u);
    EXPECT_EQ(server->urls[0], "/1/summary?x=1");
    EXPECT_EQ(server->methods[0], HTTP_GET);
    EXPECT_EQ(server->headers["x-dup"], "first");
    EXPECT_EQ(server->body, "{}");

    exchange({ "GET / HTTP/1.1\r\n\r\n" });
    ASSERT_EQ(server->ids.size(), 2u);
    // Ids rise by one per request, even across separate connections.
    EXPECT_EQ(server->ids[1], server->ids[0] + 1);
    EXPECT_TRUE(errors().empty());   // replies below 400 are not logged
}


TEST_F(HttpServerTest, AReplyWithABodyAndAnErrorReplyWithItsAccessLine)
{
    server->answer = [](const HttpMessage &data) {
        HttpReply reply(data.id, data.url == "/ok" ? 200 : 404);
        reply.setHeader("Content-Type", "application/json");
        reply.setHeader("Connection", "keep-alive");   // set first: wins
        reply.end(data.url == "/ok" ? "{\"a\":1}" : nullptr);
    };

    // The expected headers appear in name order. Content-Length 7 is derived from the body
    // {"a":1}.
    EXPECT_EQ(exchange({ "GET /ok HTTP/1.1\r\n\r\n" }),
              "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 7\r\nContent-Type: application/json\r\n\r\n{\"a\":1}");
    EXPECT_TRUE(errors().empty());

    // A null body yields no Content-Length header.
    const std::string missing = "HTTP/1.1 404 Not Found\r\nConnection: keep-alive\r\nContent-Type: application/json\r\n\r\n";
    // The escape is percent-encoded, so the target parses. The tab is the one control byte allowed
    // in the header value.
    EXPECT_EQ(exchange({ "GET /missing%1b HTTP/1.1\r\nUser-Agent: ua\tbad\r\n\r\n" }), missing);

    // The parser refuses other control bytes in the target and in header
    // values; what it lets through (a tab) does not reach the console.
    const auto lines = errors();
    ASSERT_EQ(lines.size(), 1u);
    // The access line begins with the client address, method, target, status and the reply's byte
    // count. For example, the 404 reply's full length comes from missing.size().
    const std::string prefix = "127.0.0.1 GET /missing%1b 404 " + std::to_string(missing.size()) + " ";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    // The last 8 characters are the quoted user agent, with its tab printed as a space.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 8), "\"ua bad\"");
}


TEST_F(HttpServerTest, RequestsThatDoNotParseOrAreTooLargeCloseWithoutAReply)
{
    // The body alone equals kMaxRequestSize, so with the request line and headers the request
    // exceeds the limit.
    const std::string big = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(HttpConnection::kMaxRequestSize) +
                            "\r\n\r\n" + std::string(HttpConnection::kMaxRequestSize, 'x');
    // An empty response means the server closed without writing anything.
    EXPECT_EQ(exchange({ "NOT HTTP AT ALL\r\n\r\n" }), "");
    EXPECT_EQ(exchange({ big }), "");
    EXPECT_TRUE(server->urls.empty());
}


TEST_F(HttpServerTest, ListeningAddresses)
{
    struct Probe : ITcpServerListener
    {
        void onConnection(uv_stream_t *, uint16_t) override {}
    } probe;

    // A host name is not resolved: the family is 0 and bind fails with UV_EAI_FAMILY.
    TcpListener named("localhost", 0, &probe);
    EXPECT_EQ(named.family(), 0);
    EXPECT_EQ(named.bind(), UV_EAI_FAMILY);

    // An empty host falls back to 127.0.0.1.
    TcpListener empty("", 0, &probe);
    EXPECT_STREQ(empty.host().data(), "127.0.0.1");
    EXPECT_EQ(empty.family(), 4);

    TcpListener v6("::1", 0, &probe);
    EXPECT_EQ(v6.family(), 6);

    // The fixture server already holds this port.
    TcpListener taken("127.0.0.1", static_cast<uint16_t>(server->port), &probe);
    EXPECT_EQ(taken.bind(), UV_EADDRINUSE);
}


TEST_F(HttpServerTest, AConnectionPastItsTimeIsClosed)
{
    // A request that never ends, as one byte a second would be.
    const int fd = openClient(server->port);
    ASSERT_GE(fd, 0);
    // Ten bytes with no line end leave the request line unfinished.
    ASSERT_EQ(::send(fd, "GET /1/sum", 10, MSG_NOSIGNAL), 10);
    ASSERT_TRUE(test::runLoopUntil([] { return HttpConnection::count(true) == 1; }, 3000));

    // tick() receives explicit times, so the timeout is tested without really waiting.
    const auto now = static_cast<uint64_t>(SteadyClock::milliseconds());
    // At one second before the limit, the connection must survive.
    server->https->tick(now + HttpsServer::kReadTimeoutMs - 1000);
    test::runLoopFor(20);
    EXPECT_EQ(HttpConnection::count(true), 1u);
    EXPECT_FALSE(closedByServer(fd));

    // At one millisecond past the limit, the connection is closed, and no request ever reached the
    // handler.
    server->https->tick(now + HttpsServer::kReadTimeoutMs + 1);
    EXPECT_TRUE(test::runLoopUntil([&] { return closedByServer(fd); }, 3000));
    EXPECT_EQ(HttpConnection::count(true), 0u);
    EXPECT_TRUE(server->urls.empty());
    ::close(fd);
}


TEST_F(HttpServerTest, BeyondTheCapTheOldestIncompleteRequestMakesRoom)
{
    server->answer = [](const HttpMessage &data) { HttpReply(data.id, 204).end(); };

    std::vector<int> idle;
    // Waiting after each open makes the server register the connections in order, which decides
    // which one is oldest.
    for (size_t i = 0; i < HttpsServer::kMaxConnections; ++i) {
        idle.push_back(openClient(server->port));
        ASSERT_GE(idle.back(), 0);
        ASSERT_TRUE(test::runLoopUntil([&] { return HttpConnection::count(true) == idle.size(); }, 5000));
    }

    // One more: the oldest idle one goes, the new one is served.
    const int excess = openClient(server->port);
    ASSERT_GE(excess, 0);
    EXPECT_TRUE(test::runLoopUntil([&] { return closedByServer(idle.front()); }, 3000));
    // The new connection takes the freed slot, so the count stays at the cap.
    EXPECT_EQ(HttpConnection::count(true), HttpsServer::kMaxConnections);
    EXPECT_FALSE(closedByServer(idle[1]));
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(excess, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    EXPECT_TRUE(test::runLoopUntil([&] { return closedByServer(excess); }, 3000));
    // Only the request on the excess connection reached the handler.
    EXPECT_EQ(server->ids.size(), 1u);
    ::close(excess);
    for (int fd : idle) {
        ::close(fd);
    }
    ASSERT_TRUE(test::runLoopUntil([] { return HttpConnection::count(true) == 0; }, 3000));

    // Every open connection has sent its whole request and waits for its
    // answer: the newest is the one closed.
    server->answer = nullptr;
    std::vector<int> waiting;
    for (size_t i = 0; i < HttpsServer::kMaxConnections; ++i) {
        waiting.push_back(openClient(server->port));
        ASSERT_GE(waiting.back(), 0);
        ASSERT_EQ(::send(waiting.back(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
    }
    // That is one request from the first phase plus one per waiting connection.
    ASSERT_TRUE(test::runLoopUntil([&] { return server->ids.size() == 1 + HttpsServer::kMaxConnections; }, 5000));

    const int late = openClient(server->port);
    ASSERT_GE(late, 0);
    // Every slot holds a complete request, so the newcomer is the one dropped.
    EXPECT_TRUE(test::runLoopUntil([&] { return closedByServer(late); }, 3000));
    EXPECT_EQ(HttpConnection::count(true), HttpsServer::kMaxConnections);
    for (int fd : waiting) {
        EXPECT_FALSE(closedByServer(fd));
        ::close(fd);
    }
    ::close(late);
}


// Out of descriptors, with the event loop's spare one gone too, the loop
// reports the failed accept again and again for as long as the socket
// listens: the listener must step back, not spin the loop forever.
TEST(TcpListenerTest, OutOfDescriptorsPausesInsteadOfSpinning)
{
    // EXPECT_EXIT runs the block in a child process, whose _exit code names the step that failed.
    // uv_loop_fork resets the default loop for use in the child.
    EXPECT_EXIT(
        {
            alarm(10);   // a spinning loop never comes back
            uv_loop_t *loop = uv_default_loop();
            uv_loop_fork(loop);

            struct Acceptor : ITcpServerListener
            {
                void onConnection(uv_stream_t *server, uint16_t) override
                {
                    auto *conn = new uv_tcp_t();
                    uv_tcp_init(uv_default_loop(), conn);
                    // accepted counts successful accepts, and each accepted handle is closed and
                    // freed at once.
                    accepted += uv_accept(server, reinterpret_cast<uv_stream_t *>(conn)) == 0 ? 1 : 0;
                    uv_close(reinterpret_cast<uv_handle_t *>(conn), [](uv_handle_t *h) { delete reinterpret_cast<uv_tcp_t *>(h); });
                }
                int accepted = 0;
            } acceptor;

            TcpListener listener("127.0.0.1", 0, &acceptor);
            const int port = listener.bind();
            const int spare = loop->emfile_fd;
            if (port <= 0 || spare < 0) {
                // Exit code 2 means bind failed or the loop has no spare descriptor.
                _exit(2);
            }

            // A waiting connection, then no descriptor below the spare one and none above it.
            const int waiting = openClient(port);
            rlimit normal{};
            getrlimit(RLIMIT_NOFILE, &normal);
            rlimit low = normal;
            low.rlim_cur = static_cast<rlim_t>(spare);
            setrlimit(RLIMIT_NOFILE, &low);
            std::vector<int> fillers;
            for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) {
                // With rlim_cur lowered to the spare descriptor's number, this loop fills every
                // free slot below it until open fails.
                fillers.push_back(fd);
            }

            uv_run(loop, UV_RUN_NOWAIT);
            if (waiting < 0 || !listener.isPaused()) {
                // Exit code 3 means the client could not connect, or one loop pass left the
                // listener unpaused.
                _exit(3);
            }

            for (int fd : fillers) {
                ::close(fd);
            }
            setrlimit(RLIMIT_NOFILE, &normal);

            // After the pause the same port takes connections again.
            if (!test::runLoopUntil([&] { return !listener.isPaused(); }, 5000)) {
                // Exit code 4 means the listener did not resume within 5000 ms after descriptors
                // were freed and the limit restored.
                _exit(4);
            }
            const int later = openClient(port);
            if (later < 0 || !test::runLoopUntil([&] { return acceptor.accepted > 0; }, 3000)) {
                // Exit code 5 means a fresh connection on the same port was not accepted.
                _exit(5);
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}


TEST(HttpMessageTest, NamesAndContentTypes)
{
    // Unlisted status codes give "<unknown>", and negative libuv error codes give the error's
    // text.
    EXPECT_STREQ(HttpMessage::statusName(200), "OK");
    EXPECT_STREQ(HttpMessage::statusName(413), "Payload Too Large");
    EXPECT_STREQ(HttpMessage::statusName(422), "Unprocessable Entity");
    EXPECT_STREQ(HttpMessage::statusName(299), "<unknown>");
    EXPECT_STREQ(HttpMessage::statusName(UV_ETIMEDOUT), "connection timed out");
    EXPECT_STREQ(HttpMessage::methodName(HTTP_PATCH), "PATCH");
    EXPECT_STREQ(HttpMessage::methodName(99), "<unknown>");
    EXPECT_STREQ(HttpMessage::methodName(-1), "<unknown>");

    struct Message : HttpMessage
    {
        // Supplying ip() lets a message be built with no connection behind it.
        Message() : HttpMessage(0, 0) {}
        std::string ip() const override { return {}; }
    };

    // isJSON matches the lowercase content-type value exactly against "application/json" or
    // "text/plain". Parameters, other letter case and a missing header all give false.
    const struct { const char *type; bool json; } cases[] = {
        { "application/json", true },
        { "text/plain", true },
        { "application/json; charset=utf-8", false },
        { "Application/JSON", false },
        { nullptr, false },
    };
    for (const auto &c : cases) {
        Message m;
        if (c.type) {
            m.headers["content-type"] = c.type;
        }
        EXPECT_EQ(m.isJSON(), c.json) << (c.type ? c.type : "(none)");
    }
}
