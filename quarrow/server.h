#pragma once
// The loopback HTTP server: "/events" streams the hub's messages as server-sent
// events; every other path is a static file of the page folder, sent with
// "Cache-Control: no-cache". Requests whose Host is not the loopback address or
// "localhost" with our port are refused with 403. Each connection is served on
// a thread of its own and costs one descriptor; a stream notices a departed
// client within a second. No error of one connection leaves its thread.
//
// Limits, so that no local process can hold the window's page out:
// - Ordinary connections are bounded in number. At the bound the oldest one
//   still waiting for a request (the newest kFreshConnections aside) is closed
//   to make room for the newest; when there is none, the one that has held its
//   place longest, whatever it is doing. So a prompt client gets through and
//   no client can keep its place by being busy or by sending slowly.
// - A request must arrive within the read time-out. A request line that does
//   not end within 8 KB is answered 414, a longer header 431 and a body over
//   1 MB 413; the server then reads and discards what the client still sends,
//   for up to 2 s, so that the client reads the answer instead of a reset.
// - A connection that is answering, from a request until it waits for the next
//   with no request pending and everything sent taken by the client, must get
//   there within the answer time-out, else it is closed: a run of pipelined
//   requests, or a client that reads a little at a time, cannot hold it.
// - The window's page is known by a key of this run that the server never
//   shows: its web view sends the key as the cookie kWindowCookie with every
//   request, the page's stream included; a request without that cookie, or
//   with another value in it, is an ordinary one. Once its request has been
//   read, a connection of the window's page is outside the bound of the
//   others and never closed to make room for them; the window's own places
//   are bounded apart (kWindowConnections, kWindowStreams; a newer one ends
//   the oldest).
// - Other streams have a bound of their own beside ordinary connections; at
//   it a newer one gets 503 unless the oldest has been open for the stream
//   tenure: then that one is ended to make room.
// - A stream must have been read up to date within the stall time-out, else it
//   is closed; a write to it never waits beyond that time.
// A stream writes whatever is due in its queue (hub.h) in one write: first a
// "skipped" record when its reader fell behind and lines or shares were
// dropped, then one with "rate" when more came than a reader is given a
// second (SubscriberQueue::kLinesPerSecond) and the older were left out,
// then the messages in order. A miner's record (only what changed
// since the stream's last one) goes at most four times a second, of the
// latest facts.
// When descriptors run out the server waits for them instead of failing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "quarrow/events.h"
#include "quarrow/hub.h"

namespace quarrow {

class HttpServer {
public:
    struct Options {
        int port = 47271;
        std::string dist = "dist";  // page folder, relative to the working directory
        bool debug = false;         // log every request as a diagnostic
        // A request, and the idle wait of a kept-alive connection before it,
        // must end within this time, else the connection is closed.
        std::chrono::milliseconds readTimeout{15000};
        // A connection answering must have sent its answers, and the client
        // taken them, within this time (see above), else it is closed.
        std::chrono::milliseconds answerTimeout{10000};
        // Ordinary connections (streams and the window's not counted): past
        // this many an older one is closed (see the limits above).
        size_t maxConnections = 128;
        // Streams other than the window's: past this many a newer one gets
        // "503 Service Unavailable", unless the oldest has been open this
        // long (on the clock below): then the oldest is ended.
        size_t maxStreams = 64;
        std::chrono::milliseconds streamTenure{60000};
        // A stream whose sent data the client has left unread this long is closed.
        std::chrono::milliseconds streamStallTimeout{30000};
        // The key of this run that the window's web view sends in the cookie
        // kWindowCookie; empty: nothing has a reserved place.
        std::string windowKey;
        // Time of the streams' keep-alive ticks and tenure (default the
        // steady clock); socket time-outs always run on the real clock.
        std::function<std::chrono::steady_clock::time_point()> now;
    };
    // Places reserved for the streams of the window's page.
    static constexpr size_t kWindowStreams = 2;
    // Places reserved for the other connections of the window's page.
    static constexpr size_t kWindowConnections = 16;
    // At the connection bound, the newest this many are left the time to send
    // their request: room is made first by an older one still waiting for its.
    static constexpr size_t kFreshConnections = 16;
    // The cookie with which the window's web view sends the key.
    static constexpr const char* kWindowCookie = "qdxk";
    // A stream sends ": keep-alive" this long after it opened, and so on.
    static constexpr std::chrono::seconds kKeepAliveEvery{20};
    // The current health and state, sent first on every new stream.
    using SnapshotFn = std::function<std::pair<Health, State>()>;

    HttpServer(Hub& hub, SnapshotFn snapshot, Options options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens a close-on-exec TCP listener on 127.0.0.1:port; -1 with the reason in
    // error when the port is taken. The listener is also the single-instance lock.
    static int listenLoopback(int port, std::string* error);

    // Serves the listener on a thread of its own until stop(); the server owns fd.
    // onError is called once with the reason when accepting fails for good.
    void start(int listenFd, std::function<void(const std::string&)> onError = {});
    // Closes the listener, ends every stream and waits for the connection threads.
    void stop();

    // Every open connection, streams included.
    size_t openConnections() const { return connections_.load(); }
    // Open streams, the window's included; not those told to end.
    size_t openStreams() const;
    // Waits until every open stream has written what was published before
    // the call (nothing waits in its queue and no miner's record is due), or
    // has ended, or timeout has passed; true when all had. Any thread: the
    // application's end calls it so that open pages learn the run's end.
    bool flushStreams(std::chrono::milliseconds timeout);

private:
    friend class HttpServerFuzzAccess;
    struct Conn;

    void acceptLoop(std::function<void(const std::string&)> onError);
    // Registers a new connection, closing an older one when the bound is
    // reached.
    void admit(const std::shared_ptr<Conn>& conn);
    // Marks a connection as the window's page's, within its own places;
    // false when it was already.
    bool markWindow(Conn& conn);
    // Closes (a stream: ends) c to make room; connMu_ held.
    static void evict(Conn& c);
    // Serves one connection; conn is null when it is not registered (fuzzing).
    void serveConnection(int fd, std::shared_ptr<Conn> conn = nullptr);
    void serveStream(int fd, Conn& conn, bool window);
    void release(const std::shared_ptr<Conn>& conn);

    Hub& hub_;
    SnapshotFn snapshot_;
    Options options_;
    int listenFd_ = -1;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> connections_{0};
    mutable std::mutex connMu_;             // guards conns_ and the phases in it
    std::list<std::shared_ptr<Conn>> conns_;  // oldest first
    uint64_t nextSeq_ = 0;
    std::mutex doneMu_;
    std::condition_variable doneCv_;
};

// Pure helpers, exposed for tests.
namespace http_detail {
// True when the Host header value is allowed for the port (case-insensitive).
bool hostAllowed(const std::string& host, int port);
// Maps a request target to a path below the page folder ("" when refused):
// query removed, percent-decoding, no "..", no encoded slash or backslash, no NUL.
std::string safeRelativePath(const std::string& target);
std::string contentTypeFor(const std::string& path);
// Compares two texts in a time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b);
// The value of a cookie in a Cookie header; empty when absent.
std::string cookieValue(const std::string& header, const std::string& name);
}  // namespace http_detail

}  // namespace quarrow
