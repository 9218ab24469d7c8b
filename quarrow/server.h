#pragma once
// The loopback HTTP server: "/events" streams the hub's messages as server-sent
// events; every other path is a static file of the page folder, sent with
// "Cache-Control: no-cache". Requests whose Host is not the loopback address or
// "localhost" with our port are refused with 403. Each connection is served on
// a thread of its own and costs one descriptor; a stream notices a departed
// client within a second. Connections are bounded in number and in how long
// they may take to send a request; streams have a bound of their own, so that
// open streams never take the room of ordinary requests, and a stream whose
// client stops reading is closed. When descriptors run out the server waits
// for them instead of failing. No error of one connection leaves its thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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
        // Connections beyond this many (streams not counted) get
        // "503 Service Unavailable" and are closed.
        size_t maxConnections = 128;
        // Streams beyond this many are answered the same way.
        size_t maxStreams = 64;
        // A stream whose sent data the client has left unread this long is closed.
        std::chrono::milliseconds streamStallTimeout{30000};
    };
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
    size_t openStreams() const { return streams_.load(); }

private:
    friend class HttpServerFuzzAccess;

    void acceptLoop(std::function<void(const std::string&)> onError);
    void serveConnection(int fd);

    Hub& hub_;
    SnapshotFn snapshot_;
    Options options_;
    int listenFd_ = -1;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> connections_{0};
    std::atomic<size_t> streams_{0};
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
}  // namespace http_detail

}  // namespace quarrow
