// The loopback HTTP server against real sockets: Host check, static files,
// conditional requests, path confinement and the event stream.
#include "quarrow/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quarrow/buildtimes.h"
#include "quarrow/page_replay.h"
#include "test_time_scale.h"

namespace fs = std::filesystem;
using namespace quarrow;

namespace {

struct Case {
    const char* input;
    const char* expected;
};

TEST(ServerHelpers, HostCheck) {
    EXPECT_TRUE(http_detail::hostAllowed("127.0.0.1:47271", 47271));
    EXPECT_TRUE(http_detail::hostAllowed("localhost:47271", 47271));
    EXPECT_TRUE(http_detail::hostAllowed("LOCALHOST:47271", 47271));
    EXPECT_FALSE(http_detail::hostAllowed("127.0.0.1", 47271));
    EXPECT_FALSE(http_detail::hostAllowed("127.0.0.1:47272", 47271));
    EXPECT_FALSE(http_detail::hostAllowed("evil.example:47271", 47271));
    EXPECT_FALSE(http_detail::hostAllowed("", 47271));
}

TEST(ServerHelpers, PathConfinement) {
    const Case cases[] = {
        {"/", "."},
        {"/index.html?v=2.2.7-1", "index.html"},
        {"/a/b.css", "a/b.css"},
        {"/a%20b.js", "a b.js"},
        {"/./x", "x"},
        {"/../etc/passwd", ""},
        {"/a/../../x", ""},
        {"/%2e%2e/x", ""},
        {"/a%2fb", ""},
        {"/a%5cb", ""},
        {"/a\\b", ""},
        {"/a%00b", ""},
        {"/a%zz", ""},
        {"/a%2", ""},
        {"relative", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(http_detail::safeRelativePath(c.input), c.expected) << c.input;
}

TEST(ServerHelpers, CookieValue) {
    const Case cases[] = {
        {"qdxk=abc", "abc"},
        {"a=1; qdxk=abc; b=2", "abc"},
        {"a=1;qdxk=abc ", "abc"},
        {"qdxkx=abc; xqdxk=def", ""},
        {"qdxk", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(http_detail::cookieValue(c.input, "qdxk"), c.expected) << c.input;
}

// A client socket with a read deadline; a receive buffer of rcvbuf bytes when
// given, so that a client that does not read is soon seen as such.
class Client {
public:
    explicit Client(int port, int rcvbuf = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void send(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
    // How the last read ended: 0 at the peer's orderly close, else the error.
    int readError() const { return readError_; }
    // Reads until the text contains `until`, the peer closes, or the deadline passes.
    std::string readUntil(const std::string& until, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (data_.find(until) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                readError_ = n == 0 ? 0 : errno;
                break;
            }
            data_.append(buf, static_cast<size_t>(n));
        }
        return data_;
    }
    // True once the server has closed the connection (an orderly close or a reset).
    bool closedByServer(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        readUntil("\x01never", limit);
        return readError_ != -1;
    }
    std::string& data() { return data_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    int readError_ = -1;  // -1: no end seen
    std::string data_;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("qdx-server-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "dist" / "sub");
        write(root_ / "dist" / "index.html", "<!doctype html><p>page</p>");
        write(root_ / "dist" / "app.js", "console.log(1)");
        write(root_ / "dist" / "sub" / "index.html", "sub");
        write(root_ / "secret.txt", "outside");
        fs::create_symlink(root_ / "secret.txt", root_ / "dist" / "link.txt");

        state_.mining = false;
        health_.power = "ac";
        restart(HttpServer::Options{});
    }
    void TearDown() override {
        server_.reset();
        fs::remove_all(root_);
    }
    static void write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string get(const std::string& target, const std::string& hostHeader, const std::string& extra = "",
                    const std::string& method = "GET") {
        Client c(port_);
        EXPECT_TRUE(c.connected());
        c.send(method + " " + target + " HTTP/1.1\r\nHost: " + hostHeader + "\r\n" + extra + "Connection: close\r\n\r\n");
        return c.readUntil("\x01never");
    }
    // A new server on a new port with these options (port and folder are set
    // here) and the snapshot given, else the fixture's health and state.
    void restart(HttpServer::Options options, HttpServer::SnapshotFn snapshot = nullptr) {
        server_.reset();
        std::string error;
        int fd = HttpServer::listenLoopback(0, &error);
        ASSERT_GE(fd, 0) << error;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        options.port = port_;
        options.dist = (root_ / "dist").string();
        if (!snapshot) snapshot = [this] { return std::make_pair(health_, state_); };
        server_ = std::make_unique<HttpServer>(hub_, std::move(snapshot), options);
        server_->start(fd);
    }
    bool waitConnections(size_t n) {
        for (int i = 0; i < 100; ++i) {
            if (server_->openConnections() == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return server_->openConnections() == n;
    }

    fs::path root_;
    int port_ = 0;
    Hub hub_;
    Health health_;
    State state_;
    std::unique_ptr<HttpServer> server_;
};

TEST_F(ServerTest, RefusesForeignHostsBeforeRouting) {
    for (const std::string& h : std::vector<std::string>{"127.0.0.1", "127.0.0.1:1", "example.com:" + std::to_string(port_)}) {
        for (const char* path : {"/", "/events"}) {
            std::string r = get(path, h);
            EXPECT_EQ(r.rfind("HTTP/1.1 403", 0), 0u) << h << path << r;
            EXPECT_NE(r.find("\r\n\r\nnot available\n"), std::string::npos) << r;
        }
    }
    std::string ok = get("/", "LOCALHOST:" + std::to_string(port_));
    EXPECT_EQ(ok.rfind("HTTP/1.1 200", 0), 0u) << ok;
}

TEST_F(ServerTest, StaticFilesWithoutCachingAndConditionalRequests) {
    std::string r = get("/?v=1", host());
    EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r;
    EXPECT_NE(r.find("Cache-Control: no-cache"), std::string::npos) << r;
    EXPECT_NE(r.find("Content-Type: text/html"), std::string::npos) << r;
    EXPECT_NE(r.find("<p>page</p>"), std::string::npos);

    r = get("/app.js", host());
    EXPECT_NE(r.find("Content-Type: text/javascript"), std::string::npos) << r;
    std::string sub = get("/sub/", host());
    EXPECT_EQ(sub.rfind("HTTP/1.1 200", 0), 0u) << sub;

    auto lm = r.find("Last-Modified: ");
    ASSERT_NE(lm, std::string::npos);
    std::string date = r.substr(lm + 15, r.find("\r\n", lm) - lm - 15);
    std::string again = get("/app.js", host(), "If-Modified-Since: " + date + "\r\n");
    EXPECT_EQ(again.rfind("HTTP/1.1 304", 0), 0u) << again;
    std::string old = get("/app.js", host(), "If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT\r\n");
    EXPECT_EQ(old.rfind("HTTP/1.1 200", 0), 0u) << old;

    std::string head = get("/app.js", host(), "", "HEAD");
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_EQ(head.find("console.log"), std::string::npos);
}

TEST_F(ServerTest, PathsStayInsideThePageFolder) {
    for (const char* p : {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/..%2f..%2fsecret.txt", "/link.txt",
                          "/missing.html"}) {
        std::string r = get(p, host());
        EXPECT_EQ(r.rfind("HTTP/1.1 404", 0), 0u) << p << r;
        EXPECT_EQ(r.find("outside"), std::string::npos) << p;
    }
}

TEST_F(ServerTest, EventsRejectsOtherMethods) {
    std::string r = get("/events", host(), "Content-Length: 0\r\n", "POST");
    EXPECT_EQ(r.rfind("HTTP/1.1 400", 0), 0u) << r;
    EXPECT_NE(r.find("not available\n"), std::string::npos);
}

TEST_F(ServerTest, StreamSendsSnapshotBacklogThenLiveMessages) {
    for (int i = 0; i < 250; ++i) hub_.Publish(LogEvent{"cpu", "line " + std::to_string(i)});
    Client c(port_);
    c.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    std::string r = c.readUntil("line 249\"}\n\n");
    EXPECT_NE(r.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(r.find("X-Accel-Buffering: no"), std::string::npos);
    auto h = r.find("data: {\"t\":\"health\"");
    auto s = r.find("data: {\"t\":\"state\"");
    auto first = r.find("\"line 50\"");
    ASSERT_NE(h, std::string::npos);
    ASSERT_NE(s, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(h, s);
    EXPECT_LT(s, first);
    EXPECT_EQ(r.find("\"line 49\""), std::string::npos);

    hub_.Publish(NetEvent{"cpu", "online", "pool:3333"});
    r = c.readUntil("\"status\":\"online\"");
    EXPECT_NE(r.find("data: {\"t\":\"net\",\"src\":\"cpu\",\"status\":\"online\",\"detail\":\"pool:3333\"}\n\n"),
              std::string::npos);

    c.close();
    EXPECT_TRUE(waitConnections(0));
    EXPECT_EQ(hub_.subscriberCount(), 0u);
}

// A stream that does not read while a flood of lines and shares goes by,
// then a state: once it reads, it is told how many it missed, gets the
// newest lines and every state, in its latest form.
TEST_F(ServerTest, StreamBehindAFloodIsToldWhatItMissedAndKeepsEveryState) {
    Client c(port_, 4096);
    c.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    ASSERT_NE(c.readUntil("\"t\":\"state\"").find("\"t\":\"state\""), std::string::npos);
    const std::string pad(1000, 'x');
    for (int i = 0; i < 5000; ++i)
        hub_.Publish(std::vector<Event>{LogEvent{"cpu", "line " + std::to_string(i) + " " + pad},
                                        ShareEvent{"cpu", true, i + 1, 0, 0, 0, ""}});
    hub_.Publish(State{true, "", {"cpu"}, 1, "BOTH", 0, ""});
    hub_.Publish(LogEvent{"app", "the last line"});
    const std::string r = c.readUntil("the last line", std::chrono::seconds(20));
    EXPECT_NE(r.find("data: {\"t\":\"skipped\",\"lines\":"), std::string::npos);
    EXPECT_NE(r.find("\"line 4999 x"), std::string::npos);
    EXPECT_NE(r.find("data: {\"t\":\"state\",\"mining\":true,\"paused\":\"\",\"running\":[\"cpu\"],\"since\":1,\"miner\":\"BOTH\""),
              std::string::npos);
    EXPECT_NE(r.find("the last line"), std::string::npos);
}

// A pool that answers 700 shares a second, each rejected with a reason of
// 3,900 bytes: a reader of the stream gets at most the rate's lines a
// second, none longer than a page draws, and is told of every other line;
// the states go as ever, the last one (a Stop) among them.
TEST_F(ServerTest, StreamCarriesABoundedFloodOfLongLines) {
    Client c(port_);
    c.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    ASSERT_NE(c.readUntil("\"t\":\"backlog\"").find("\"t\":\"backlog\""), std::string::npos);
    c.data().clear();  // the snapshot's state is not the Stop looked for
    const std::string reason(3900, 'r');
    int64_t published = 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread pool([&] {
        for (int tick = 1; tick <= 300; ++tick) {  // 3 s of 7 every 10 ms
            for (int i = 0; i < 7; ++i, ++published) {
                const std::string line = "[2026-12-17 10:00:00.000]  net      rejected (0/" + std::to_string(published + 1) +
                                         ") diff 100000 \"" + reason + "\" (12 ms)";
                hub_.Publish(std::vector<Event>{LogEvent{"cpu", line},
                                                ShareEvent{"cpu", false, 0, published + 1, 100000, 12, reason}});
            }
            if (tick == 150) hub_.Publish(State{true, "", {"cpu"}, 1, "CPU", 0, "half way"});
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * tick));
        }
        hub_.Publish(State{false, "", {}, 0, "CPU", 0, ""});
    });
    const std::string r = c.readUntil("\"t\":\"state\",\"mining\":false", std::chrono::seconds(60));
    pool.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    int64_t lines = 0, shares = 0, leftOut = 0, behind = 0, records = 0;
    size_t longest = 0, longestReason = 0;
    bool halfWay = false, stopped = false;
    auto tally = [&](const std::string& text) {
        lines = shares = leftOut = behind = records = 0;
        for (size_t at = text.find("data: "); at != std::string::npos; at = text.find("data: ", at + 6)) {
            const auto e = nlohmann::json::parse(text.substr(at + 6, text.find("\n\n", at) - at - 6), nullptr, false);
            if (e.is_discarded()) continue;
            ++records;
            const std::string t = e.value("t", "");
            if (t == "log") {
                ++lines;
                // Characters as a page counts them: here one byte each, and the ellipsis.
                const std::string line = e["line"];
                longest = std::max(longest, line.size() - (line.size() > 3 && line.compare(line.size() - 3, 3, "\xE2\x80\xA6") == 0 ? 2 : 0));
            } else if (t == "share") {
                ++shares;
                longestReason = std::max(longestReason, e["reason"].get<std::string>().size());
            } else if (t == "skipped") {
                (e.contains("rate") ? leftOut : behind) += e.value("lines", int64_t(0));
            } else if (t == "state") {
                halfWay = halfWay || e["error"] == "half way";
                stopped = stopped || e["mining"] == false;
            }
        }
    };
    tally(r);
    // The count of the last lines left out follows within a round.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         lines + leftOut + behind < published && std::chrono::steady_clock::now() < end;)
        tally(c.readUntil("\x01never", std::chrono::milliseconds(200)));
    std::printf("%lld lines and %lld shares published in %.1f s; the reader got %lld lines (%.0f a second), "
                "%lld shares, %lld records, %zu bytes (%.0f KB a second); %lld lines left out, %lld skipped\n",
                (long long)published, (long long)published, secs, (long long)lines, lines / secs, (long long)shares,
                (long long)records, c.data().size(), c.data().size() / secs / 1024, (long long)leftOut, (long long)behind);
    EXPECT_TRUE(halfWay);
    EXPECT_TRUE(stopped);
    EXPECT_LE(longest, kPageLineChars);
    EXPECT_LE(longestReason, kPageQuoteChars - 1 + 3) << "199 characters and the ellipsis's three bytes";
    EXPECT_EQ(lines + leftOut + behind, published) << "every line is sent or counted";
    // A burst's worth, then the rate: fewer when the machine is slow, never more.
    const double bound = double(SubscriberQueue::kLinesPerSecond) * (1 + secs) + 1;
    EXPECT_LE(double(lines), bound);
    EXPECT_LE(double(shares), bound);
    EXPECT_GT(leftOut, 0);
}

// A miner whose facts change thousands of times a second: its record goes a
// few times a second, and the last one brings the latest facts.
TEST_F(ServerTest, MinerRecordsGoAFewTimesASecondWithTheLatestFacts) {
    hub_.keepFacts([] { return int64_t(1765900000000); });
    Client c(port_);
    c.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    ASSERT_NE(c.readUntil("\"t\":\"state\"").find("\"t\":\"state\""), std::string::npos);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= 3000; ++i) {
        hub_.Publish(HashrateEvent{"cpu", double(i), 0, 0, 0});
        if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    const std::string r = c.readUntil("\"now\":3000,", std::chrono::seconds(10));
    size_t records = 0;
    for (size_t at = r.find("{\"t\":\"miner\""); at != std::string::npos; at = r.find("{\"t\":\"miner\"", at + 1)) ++records;
    EXPECT_NE(r.find("\"now\":3000,"), std::string::npos);
    EXPECT_GE(records, 1u);
    EXPECT_LE(records, size_t(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 250 + 2));
    EXPECT_EQ(r.find("\"full\":true"), r.find("{\"t\":\"miner\"") + 25) << "the first record is whole";
}

TEST_F(ServerTest, ManyStreamsAtOnceAndTheirSlotsReturn) {
    constexpr int kStreams = 64;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kStreams; ++i) {
        clients.push_back(std::make_unique<Client>(port_));
        clients.back()->send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    }
    for (auto& c : clients) c->readUntil("\"t\":\"state\"");
    ASSERT_TRUE(waitConnections(kStreams));
    // Static files are still served while every stream is open.
    EXPECT_EQ(get("/", host()).rfind("HTTP/1.1 200", 0), 0u);
    hub_.Publish(ReadyEvent{"cpu", 8});
    for (auto& c : clients) EXPECT_NE(c->readUntil("\"ready\"").find("\"threads\":8"), std::string::npos);
    clients.clear();
    EXPECT_TRUE(waitConnections(0));
    EXPECT_EQ(hub_.subscriberCount(), 0u);
}

// Clients that send nothing, or part of a request, are closed after the read
// time-out; the waits of kept-alive connections count too.
TEST_F(ServerTest, SilentAndSlowClientsAreClosed) {
    HttpServer::Options options;
    options.readTimeout = std::chrono::milliseconds(300);
    restart(options);
    Client silent(port_), partial(port_), kept(port_);
    partial.send("GET / HTTP/1.1\r\nHo");
    kept.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    EXPECT_EQ(kept.readUntil("page</p>").rfind("HTTP/1.1 200", 0), 0u);
    ASSERT_TRUE(waitConnections(0));
    EXPECT_EQ(silent.readUntil("\x01never"), "");
    EXPECT_EQ(partial.readUntil("\x01never"), "");
}

// At the bound the connection that has held its place longest is closed to
// make room for the newest, whatever it is doing: silent or slow clients once
// held every place, and then clients busy being answered, and every newer
// client got 503.
TEST_F(ServerTest, AtTheBoundTheConnectionHeldLongestMakesRoom) {
    write(root_ / "dist" / "big.bin", std::string(size_t(24) << 20, 'b'));
    HttpServer::Options options;
    options.maxConnections = 3;
    restart(options);
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    Client busy(port_, 4096), partial(port_), kept(port_);
    busy.send("GET /big.bin HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    ASSERT_EQ(busy.readUntil("HTTP/1.1 200").rfind("HTTP/1.1 200", 0), 0u);  // being answered, not read
    partial.send("GET / HTTP/1.1\r\nHo");
    kept.send(request);
    ASSERT_NE(kept.readUntil("page</p>").find("page</p>"), std::string::npos);
    ASSERT_TRUE(waitConnections(3));

    // Oldest first: the one busy being answered, then the partial one, then
    // the one kept alive between requests. The newer clients stay connected.
    std::vector<std::unique_ptr<Client>> prompt;
    for (Client* oldest : {&busy, &partial, &kept}) {
        prompt.push_back(std::make_unique<Client>(port_));
        prompt.back()->send(request);
        EXPECT_EQ(prompt.back()->readUntil("page</p>").rfind("HTTP/1.1 200", 0), 0u);
        EXPECT_TRUE(oldest->closedByServer()) << "the oldest connection stays open";
    }
    prompt.clear();
    ASSERT_TRUE(waitConnections(0));
}

// 128 connections each sent 400 pipelined requests at once and then read
// 16 KB every so often: busy answering, they held every place, and every
// other client got 503 for as long as they liked. Now a prompt client is
// served, and a connection whose answers are not taken within the answer
// time-out is closed, however it drips.
TEST_F(ServerTest, PipelinedSlowReadersHoldNoPlace) {
    write(root_ / "dist" / "model.js", std::string(24000, 'm'));
    HttpServer::Options options;
    options.answerTimeout = std::chrono::milliseconds(4000);
    restart(options);
    std::string pipelined;
    for (int i = 0; i < 400; ++i) pipelined += "GET /model.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 128; ++i) {
        slow.push_back(std::make_unique<Client>(port_, 4096));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send(pipelined);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Every one is being answered: its receive buffer has filled.
    const auto filled = std::chrono::steady_clock::now() + qs_test::scaled(std::chrono::milliseconds(10000));
    for (auto& c : slow) {
        int queued = 0;
        while ((::ioctl(c->fd(), FIONREAD, &queued) != 0 || queued < 2048) && std::chrono::steady_clock::now() < filled)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::atomic<bool> stop{false};
    std::atomic<size_t> open{slow.size()};
    std::thread reader([&] {
        std::vector<char> buf(16384);
        std::vector<bool> gone(slow.size());
        while (!stop.load() && open.load() > 0) {
            for (size_t i = 0; i < slow.size(); ++i) {
                if (gone[i]) continue;
                const ssize_t n = ::recv(slow[i]->fd(), buf.data(), buf.size(), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    gone[i] = true;
                    open.fetch_sub(1);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    int answered = 0;
    for (int i = 0; i < 10; ++i) {
        Client prompt(port_);
        prompt.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
        answered += prompt.readUntil("page</p>").rfind("HTTP/1.1 200", 0) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(answered, 9) << "of 10 prompt requests";

    const auto until = std::chrono::steady_clock::now() + qs_test::scaled(std::chrono::milliseconds(15000));
    while (open.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    reader.join();
    EXPECT_EQ(open.load(), 0u) << "slow readers still connected";
    EXPECT_TRUE(waitConnections(0));
}

// Once its request carries the window's key in the cookie, a connection is
// outside the bound of the others and keeps its place.
TEST_F(ServerTest, WindowPageConnectionsKeepTheirPlaces) {
    const std::string key = "00112233445566778899aabbccddeeff";
    HttpServer::Options options;
    options.windowKey = key;
    options.maxConnections = 2;
    restart(options);
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n";
    Client window(port_), impostor(port_);
    window.send(request + "Cookie: a=1; " + HttpServer::kWindowCookie + "=" + key + "\r\n\r\n");
    ASSERT_NE(window.readUntil("page</p>").find("page</p>"), std::string::npos);
    impostor.send(request + "Cookie: " + HttpServer::kWindowCookie + "=" + std::string(32, '0') + "\r\n\r\n");
    ASSERT_NE(impostor.readUntil("page</p>").find("page</p>"), std::string::npos);
    std::vector<std::unique_ptr<Client>> others;
    for (int i = 0; i < 4; ++i) {
        others.push_back(std::make_unique<Client>(port_));
        others.back()->send(request + "\r\n");
        EXPECT_EQ(others.back()->readUntil("page</p>").rfind("HTTP/1.1 200", 0), 0u);
    }
    EXPECT_TRUE(impostor.closedByServer());
    window.data().clear();
    window.send(request + "\r\n");
    EXPECT_EQ(window.readUntil("page</p>").rfind("HTTP/1.1 200", 0), 0u) << "the window's connection was closed";
}

// 200 threads that re-open slow requests as soon as theirs is closed, as a
// local process could; a prompt client is still answered. Each new arrival
// closes the oldest waiting one, so a prompt client whose request the server
// has not read within about 128 arrivals is closed too: on a busy machine,
// where its thread waits for a core, that happens, and it tries again, as a
// page's loader and event stream do.
TEST_F(ServerTest, FloodOfSlowRequestsLeavesPromptClientsServed) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> flood;
    for (int i = 0; i < 200; ++i) {
        flood.emplace_back([&] {
            while (!stop.load()) {
                Client c(port_);
                if (!c.connected()) continue;
                std::string part = "GET / HTTP/1.1\r\nX-Slow: ";
                while (!stop.load() && ::send(c.fd(), part.data(), part.size(), MSG_NOSIGNAL) > 0) {
                    part = "a";
                    pollfd p{c.fd(), POLLIN, 0};
                    if (::poll(&p, 1, 50) != 0) break;  // closed or answered
                }
            }
        });
    }
    while (server_->openConnections() < 128) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int answered = 0, tries = 0;
    for (int i = 0; i < 10; ++i) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ++tries;
            Client prompt(port_);
            prompt.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
            if (prompt.readUntil("page</p>").rfind("HTTP/1.1 200", 0) == 0) {
                ++answered;
                break;
            }
        }
    }
    stop = true;
    for (auto& t : flood) t.join();
    EXPECT_EQ(answered, 10) << "of 10 prompt clients, in " << tries << " tries";
    EXPECT_TRUE(waitConnections(0));
}

// Requests over the parser's limits were reset: the client lost the answer.
// Now each gets its status, and the connection ends in an orderly close.
TEST_F(ServerTest, OverLongRequestsGetAStatusNotAReset) {
    const std::string h = "Host: " + host() + "\r\n";
    std::string manyHeaders;
    for (int i = 0; i < 10000; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
    const struct {
        const char* what;
        std::string request;
        const char* status;
    } cases[] = {
        {"100 KB path", "GET /" + std::string(100 << 10, 'a') + " HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 414 "},
        {"1 MB header", "GET / HTTP/1.1\r\n" + h + "X-Big: " + std::string(1 << 20, 'b') + "\r\n\r\n",
         "HTTP/1.1 431 "},
        {"10,000 headers", "GET / HTTP/1.1\r\n" + h + manyHeaders + "\r\n", "HTTP/1.1 431 "},
        {"2 MB body", "POST / HTTP/1.1\r\n" + h + "Content-Length: 2097152\r\n\r\n" + std::string(2 << 20, 'c'),
         "HTTP/1.1 413 "},
    };
    for (const auto& c : cases) {
        Client client(port_);
        // The whole request is sent, as a client does, before the answer is read.
        std::thread sender([&] { (void)!::send(client.fd(), c.request.data(), c.request.size(), MSG_NOSIGNAL); });
        const std::string answer = client.readUntil("\x01never");
        sender.join();
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.what << ": " << answer.substr(0, 60);
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
        EXPECT_EQ(client.readError(), 0) << c.what << ": " << std::strerror(client.readError());
    }
    EXPECT_TRUE(waitConnections(0));
}

// Streams that never read once held every slot, and every other request got
// 503 for as long as they stayed open. Streams now have a bound of their own,
// and a stream open for the tenure makes room for a newer one.
TEST_F(ServerTest, StreamsLeaveRoomForOrdinaryRequestsAndNewerStreams) {
    std::atomic<int64_t> ms{0};
    HttpServer::Options options;
    options.maxConnections = 3;
    options.maxStreams = 3;
    options.now = [&ms] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms.load()); };
    restart(options);
    std::vector<std::unique_ptr<Client>> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(std::make_unique<Client>(port_));
        streams.back()->send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        streams.back()->readUntil("\"t\":\"state\"");
    }
    ASSERT_EQ(server_->openStreams(), 3u);
    EXPECT_EQ(get("/", host()).rfind("HTTP/1.1 200", 0), 0u);
    ms = 59999;
    EXPECT_EQ(get("/events", host()).rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    ms = 60000;
    Client newest(port_);
    newest.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    EXPECT_NE(newest.readUntil("\"t\":\"state\"").find("\"t\":\"state\""), std::string::npos);
    EXPECT_TRUE(streams[0]->closedByServer());
    EXPECT_EQ(server_->openStreams(), 3u);
    streams.clear();
    newest.close();
    ASSERT_TRUE(waitConnections(0));
    EXPECT_EQ(server_->openStreams(), 0u);
}

// A stream client that leaves what it was sent unread (its window shut), or
// reads slower than the stream is written, is closed after the stall
// time-out: a write never waits beyond it, however slowly it progresses.
TEST_F(ServerTest, StreamWhoseClientDoesNotKeepUpIsClosed) {
    HttpServer::Options options;
    options.streamStallTimeout = std::chrono::milliseconds(300);
    restart(options);
    for (const size_t readBytes : {size_t(0), size_t(16384)}) {
        Client c(port_, readBytes == 0 ? 4096 : 0);
        c.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        ASSERT_NE(c.readUntil("\"t\":\"state\"").find("\"t\":\"state\""), std::string::npos);
        // Reads readBytes every 50 ms while 1 MB a second is published.
        std::atomic<bool> done{false};
        std::thread reader([&] {
            std::vector<char> buf(std::max<size_t>(readBytes, 1));
            while (readBytes > 0 && !done.load()) {
                (void)!::recv(c.fd(), buf.data(), readBytes, MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        const std::string line(1000, 'x');
        const auto t0 = std::chrono::steady_clock::now();
        while (server_->openStreams() == 1 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
            for (int i = 0; i < 20; ++i) hub_.Publish(LogEvent{"cpu", line});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        done = true;
        reader.join();
        EXPECT_EQ(server_->openStreams(), 0u) << "a stream read " << readBytes << " bytes at a time stays open";
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << readBytes;
        c.close();
        EXPECT_TRUE(waitConnections(0));
    }
}

// A page that reads 20 KB a second while a miner prints 500 accepted-share
// lines a second: the server leaves little unsent in the kernel, so the state
// after a Stop reaches the page within seconds, not behind megabytes of old
// lines (a stall close and a new stream, as a page opens, count as reaching
// it). Before, the kernel held as much as the flood had left unread.
TEST_F(ServerTest, SlowReaderLearnsAStopWithinSeconds) {
    std::mutex mu;
    State state{true, "", {"cpu"}, 1, "CPU", 0, ""};
    restart(HttpServer::Options{}, [&] {
        std::lock_guard<std::mutex> lock(mu);
        return std::make_pair(health_, state);
    });

    std::atomic<bool> stopped{false}, learnt{false}, done{false};
    std::chrono::steady_clock::time_point stoppedAt, learntAt;
    int streams = 0;
    std::thread reader([&] {
        std::vector<char> buf(2048);
        while (!done.load() && !learnt.load()) {
            Client c(port_);
            c.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
            ++streams;
            std::string seen;
            for (;;) {
                if (done.load()) return;
                const ssize_t n = ::recv(c.fd(), buf.data(), buf.size(), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;  // open it again
                if (n > 0) {
                    const bool wasStopped = stopped.load();
                    seen.append(buf.data(), size_t(n));
                    if (seen.size() > 4096) seen.erase(0, seen.size() - 4096);
                    if (wasStopped && seen.find("\"t\":\"state\",\"mining\":false") != std::string::npos) {
                        learntAt = std::chrono::steady_clock::now();
                        learnt = true;
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // 2 KB every 100 ms
            }
        }
    });
    int64_t shares = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto next = t0; std::chrono::steady_clock::now() - t0 < std::chrono::seconds(15);) {
        for (int i = 0; i < 10; ++i) {
            ++shares;
            hub_.Publish(std::vector<Event>{
                LogEvent{"cpu", "[2026-12-14 14:00:12.000]  net      accepted (" + std::to_string(shares) +
                                    "/0) diff 120001 (45 ms)"},
                ShareEvent{"cpu", true, shares, 0, 120001, 45, ""}});
        }
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        state = State{false, "", {}, 0, "CPU", 0, ""};
    }
    stoppedAt = std::chrono::steady_clock::now();
    stopped = true;
    hub_.Publish(state);
    const auto bound = qs_test::scaled(std::chrono::seconds(40));
    while (!learnt.load() && std::chrono::steady_clock::now() - stoppedAt < bound + std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    reader.join();
    ASSERT_TRUE(learnt.load()) << "the reader never learnt of the stop";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(learntAt - stoppedAt);
    std::printf("a reader at 20 KB/s learnt the stop after %.1f s, on stream %d\n", took.count() / 1000.0, streams);
    EXPECT_LT(took, bound);
}

// Fresh starts one after another while a stream reads: whatever the order
// in which a reset, the new run's facts and the stream's takes meet, the
// page, fed what the stream wrote, ends with the last run's whole facts.
TEST_F(ServerTest, ResetsWhileAStreamReadsLeaveThePageWithTheLastRun) {
    if (!quarrow_test::haveNode()) GTEST_SKIP() << "node is needed to run the page's model";
    std::atomic<int64_t> now{1765900000000};
    hub_.keepFacts([&] { return now.load(); });
    Client c(port_);
    c.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    ASSERT_NE(c.readUntil("\"t\":\"backlog\"").find("\"t\":\"backlog\""), std::string::npos);
    std::atomic<bool> done{false};
    std::thread reading([&] {
        while (!done.load()) c.readUntil("\x01never", std::chrono::milliseconds(50));
    });
    for (int run = 1; run <= 400; ++run) {
        hub_.ClearLogs();
        hub_.Publish(ResetEvent{});
        hub_.Publish(std::vector<Event>{NetEvent{"cpu", "online", "pool" + std::to_string(run) + ":3333"},
                                        ReadyEvent{"cpu", run % 16 + 1}, HashrateEvent{"cpu", double(run), 0, 0, 0}});
        for (int i = 1; i <= 3; ++i) {
            now += 300;
            hub_.Publish(ShareEvent{"cpu", true, i, 0, 120001, 45, ""});
        }
        if (run % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The last record due goes within a quarter of a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    hub_.Publish(LogEvent{"app", "the end"});
    done = true;
    reading.join();
    const std::string stream = c.readUntil("the end", std::chrono::seconds(10));
    ASSERT_NE(stream.find("the end"), std::string::npos);
    auto page = quarrow_test::replayOnPage(stream);
    ASSERT_TRUE(page);
    auto fresh = hub_.subscribe();
    ASSERT_EQ(fresh.facts.size(), 1u);
    const auto got = quarrow_test::asRecord((*page)["cpu"]);
    EXPECT_EQ(got, quarrow_test::wholeRecord(fresh.facts[0]));
    EXPECT_EQ(got["pool"], "pool400:3333");
    fresh.unsubscribe();
}

// A key that only the window's web view knows gives its stream a place however
// many other streams are open: 128 that never read and 65 that read a byte a
// second once kept it out, while a miner ran, for the whole run. Another key,
// or the key anywhere but in the cookie (the page's address once carried it),
// is an ordinary stream's.
TEST_F(ServerTest, WindowStreamGetsThroughIdleAndSlowStreams) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    HttpServer::Options options;
    options.windowKey = key;
    restart(options);
    std::atomic<bool> stop{false};
    std::thread miner([&] {
        while (!stop.load()) {
            hub_.Publish(LogEvent{"cpu", std::string(200, 'x')});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const std::string request = "GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    std::vector<std::unique_ptr<Client>> idle, slow;
    for (int i = 0; i < 128 + 65; ++i) {
        auto& group = (i % 2 == 0 && slow.size() < 65) || idle.size() == 128 ? slow : idle;
        group.push_back(std::make_unique<Client>(port_));
        group.back()->send(request);
    }
    std::thread reader([&] {
        for (int tick = 0; !stop.load(); ++tick) {
            if (tick % 20 == 0) {
                for (auto& c : slow) {
                    char b;
                    (void)!::recv(c->fd(), &b, 1, MSG_DONTWAIT);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (int i = 0; i < 200 && server_->openStreams() < 64; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server_->openStreams(), 64u);

    const std::string events = "GET /events HTTP/1.1\r\nHost: " + host() + "\r\n";
    const std::string ordinary[] = {
        request,
        events + "Cookie: " + HttpServer::kWindowCookie + "=" + std::string(32, '0') + "\r\n\r\n",
        events + "Cookie: " + HttpServer::kWindowCookie + "=" + key + "0\r\n\r\n",
        events + "Cookie: k=" + key + "\r\n\r\n",
        "GET /events?k=" + key + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",
    };
    std::vector<std::unique_ptr<Client>> others;
    for (const auto& r : ordinary) {
        others.push_back(std::make_unique<Client>(port_));
        others.back()->send(r);
    }
    Client window(port_);
    window.send(events + "Cookie: a=1; " + HttpServer::kWindowCookie + "=" + key + "\r\n\r\n");
    const auto limit = qs_test::scaled(std::chrono::milliseconds(2000));
    EXPECT_NE(window.readUntil("\"t\":\"state\"", limit).find("\"t\":\"state\""), std::string::npos);
    hub_.Publish(ReadyEvent{"cpu", 8});
    EXPECT_NE(window.readUntil("\"t\":\"ready\"", limit).find("\"t\":\"ready\""), std::string::npos)
        << window.data().substr(0, 200);
    for (size_t i = 0; i < others.size(); ++i)
        EXPECT_EQ(others[i]->readUntil("\x01never").rfind("HTTP/1.1 503", 0), 0u) << ordinary[i];

    stop = true;
    miner.join();
    reader.join();
}

// The window's places are outside the bound of the others, and a newer
// window stream ends the oldest: the page that opened it has gone or reloads.
TEST_F(ServerTest, NewerWindowStreamEndsTheOldest) {
    const std::string key = "fedcba9876543210fedcba9876543210";
    HttpServer::Options options;
    options.windowKey = key;
    options.maxStreams = 0;
    restart(options);
    std::vector<std::unique_ptr<Client>> pages;
    for (int i = 0; i < 3; ++i) {
        pages.push_back(std::make_unique<Client>(port_));
        pages.back()->send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\nCookie: " + HttpServer::kWindowCookie +
                           "=" + key + "\r\n\r\n");
        ASSERT_NE(pages.back()->readUntil("\"t\":\"state\"").find("\"t\":\"state\""), std::string::npos) << i;
    }
    EXPECT_TRUE(pages[0]->closedByServer());
    hub_.Publish(ReadyEvent{"cpu", 8});
    for (int i : {1, 2}) EXPECT_NE(pages[i]->readUntil("\"ready\"").find("\"ready\""), std::string::npos) << i;
    EXPECT_EQ(server_->openStreams(), 2u);
}

// Keep-alives follow the server's clock: 20 s after the stream opened and
// every 20 s after that, whatever was sent in between.
TEST_F(ServerTest, KeepAliveEveryTwentySecondsOfTheServersClock) {
    std::atomic<int64_t> ms{0};
    HttpServer::Options options;
    options.now = [&ms] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms.load()); };
    restart(options);
    Client c(port_);
    c.send("GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    ASSERT_NE(c.readUntil("\"t\":\"state\"").find("\"t\":\"state\""), std::string::npos);
    auto keepAlives = [&c] {
        size_t n = 0;
        for (size_t at = c.data().find(": keep-alive\n\n"); at != std::string::npos;
             at = c.data().find(": keep-alive\n\n", at + 1))
            ++n;
        return n;
    };
    // At each time a marker is published: a keep-alive that is due goes with
    // it at the latest, and none that is not due may come.
    const struct {
        int64_t at;
        size_t want;
    } steps[] = {{10000, 0}, {19999, 0}, {20000, 1}, {30000, 1}, {39999, 1}, {40000, 2}, {59999, 2}, {60000, 3}};
    for (const auto& step : steps) {
        ms = step.at;
        const std::string marker = "at " + std::to_string(step.at);
        hub_.Publish(LogEvent{"cpu", marker});
        c.readUntil("\"" + marker + "\"");
        for (int i = 0; i < 100 && keepAlives() < step.want; ++i)
            c.readUntil("\x01never", std::chrono::milliseconds(50));
        EXPECT_EQ(keepAlives(), step.want) << "at " << step.at << " ms";
    }
}

// A burst under the usual limit of 1024 descriptors once ended the program;
// so did running out of descriptors. Now the oldest of the burst make room,
// and the excess waits for descriptors.
TEST_F(ServerTest, BurstsAndDescriptorExhaustionAreSurvived) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit usual = saved;
    usual.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    {
        std::vector<std::unique_ptr<Client>> burst;
        for (int i = 0; i < 260; ++i) burst.push_back(std::make_unique<Client>(port_));
        for (auto& c : burst) ASSERT_TRUE(c->connected());
        EXPECT_EQ(get("/", host()).substr(0, 12), "HTTP/1.1 200");
    }
    ASSERT_TRUE(waitConnections(0));

    // Every descriptor in use once the client has its socket: the server
    // cannot accept it, and serves it once descriptors are free again.
    int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = usual;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    Client waiting(port_);
    ASSERT_TRUE(waiting.connected());
    waiting.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(waiting.readUntil("page</p>").rfind("HTTP/1.1 200", 0), 0u);
}

TEST_F(ServerTest, SecondListenerOnTheSamePortFails) {
    std::string error;
    int fd = HttpServer::listenLoopback(port_, &error);
    EXPECT_EQ(fd, -1);
    EXPECT_NE(error.find("listen tcp 127.0.0.1:"), std::string::npos) << error;
}

// The disk never holds the streams. A miner's "dataset ready" while the
// build time's write hangs (a stalled disk), then meets a FIFO where the
// temporary file once went: the open stream gets the new time and a new
// stream its first write within a second; once the disk answers the file is
// written, beside the FIFO, which nobody opened.
TEST_F(ServerTest, BuildTimeOnAStalledDiskHoldsNoStream) {
    ::signal(SIGPIPE, SIG_IGN);  // the FIFO let go while written to
    const fs::path dir = root_ / "data" / "quarrow";
    const fs::path path = dir / "build-times.json";
    const fs::path fifo = dir / "build-times.json.new";
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The disk answers once the test lets it, or after 3 s.
    struct Disk {
        std::mutex mu;
        std::condition_variable cv;
        bool answers = false;
    };
    auto disk = std::make_shared<Disk>();
    auto stalled = [disk](const std::string& p, const std::map<std::string, int64_t>& times, std::string* error) {
        {
            std::unique_lock<std::mutex> lock(disk->mu);
            disk->cv.wait_for(lock, std::chrono::seconds(3), [&] { return disk->answers; });
        }
        return writeBuildTimes(p, times, error);
    };
    std::mutex reportsMu;
    std::vector<std::string> reports;
    BuildTimesWriter writer(path.string(), [&](const std::string& m) {
        std::lock_guard<std::mutex> lock(reportsMu);
        reports.push_back(m);
    }, stalled);
    hub_.keepFacts([] { return int64_t(1765900000000); },
                   {{}, [&writer](const std::map<std::string, int64_t>& times) { writer.save(times); }});

    const std::string request = "GET /events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    Client open(port_);
    open.send(request);
    ASSERT_NE(open.readUntil("\"t\":\"state\"").find("\"t\":\"state\""), std::string::npos);
    std::atomic<bool> published{false};
    std::thread miner([&] {
        hub_.Publish(LogEvent{"cpu", "[2026-12-14 14:00:00.010]  randomx  init dataset algo rx/0 (8 threads) seed 1234..."});
        hub_.Publish(LogEvent{"cpu", "[2026-12-14 14:00:36.010]  randomx  dataset ready (36000 ms)"});
        published = true;
    });
    const auto second = std::chrono::seconds(1);
    EXPECT_NE(open.readUntil("\"prepLast\":36000", second).find("\"prepLast\":36000"), std::string::npos)
        << "the open stream waited on the disk";
    Client fresh(port_);
    fresh.send(request);
    const std::string first = fresh.readUntil("\"prepLast\":36000", second);
    EXPECT_NE(first.find("data: {\"t\":\"state\""), std::string::npos) << "a new stream waited on the disk";
    EXPECT_NE(first.find("\"prepLast\":36000"), std::string::npos) << first;
    EXPECT_TRUE(published) << "publishing waited on the disk";

    {
        std::lock_guard<std::mutex> lock(disk->mu);
        disk->answers = true;
        disk->cv.notify_all();
    }
    EXPECT_TRUE(writer.waitIdle(std::chrono::seconds(5)));
    // A writer that opened the FIFO is let go, so that the test ends.
    for (int i = 0; i < 200 && !published; ++i) {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (reader >= 0) ::close(reader);
    }
    miner.join();
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "{\"cpu\":36000}\n");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    std::lock_guard<std::mutex> lock(reportsMu);
    EXPECT_TRUE(reports.empty()) << reports.front();
}

}  // namespace
