#include "quarrow/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "quarrow/diag.h"
#include "quarrow/os.h"

namespace quarrow {

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr auto kStreamPoll = std::chrono::milliseconds(250);
// What a stream may leave unsent in the kernel; it writes again once half
// of that has gone.
constexpr size_t kStreamUnsent = 32 * 1024;
// A stream sends a miner's record at most this often.
constexpr auto kMinerRecordEvery = SubscriberQueue::kMarkEvery;
constexpr int kSendTimeoutSeconds = 10;
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// How long a connection refused for an over-long request is read and discarded.
constexpr auto kLinger = std::chrono::seconds(2);

const char* const kNotAvailable = "not available\n";
const char* const kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 5\r\nConnection: close\r\n\r\nbusy\n";

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Writes all of data by the deadline; false when the peer is gone, the
// deadline passes with data unsent, or cancelled() turns true meanwhile. It
// leaves at most kStreamUnsent bytes unsent in the kernel: the rest waits
// here, and what a stream has not written yet waits in its queue, where newer
// states replace older ones, so the newest state is never behind megabytes
// that the kernel holds for a slow reader.
template <class Cancelled>
bool sendAllBy(int fd, const std::string& data, std::chrono::steady_clock::time_point deadline,
               const Cancelled& cancelled) {
    size_t off = 0;
    while (off < data.size()) {
        const int unsent = notSentBytes(fd);
        const size_t room = unsent < 0 ? kStreamUnsent : kStreamUnsent - std::min<size_t>(size_t(unsent), kStreamUnsent);
        if (room > 0) {
            const ssize_t sent = ::send(fd, data.data() + off, std::min(room, data.size() - off), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                off += static_cast<size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero() || cancelled()) return false;
        // With a stream's low-water mark set, the socket is writable once
        // fewer than half the bound wait unsent.
        const auto wait = std::min<std::chrono::steady_clock::duration>(left, kStreamPoll);
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
    return true;
}

// Ends a connection whose request was refused unread: no more writes, and what
// the client still sends is read and dropped until it closes or kLinger
// passes. Closing with unread data would reset the connection, and the client
// would lose the answer.
void lingerClose(int fd, const std::atomic<bool>& stopping) {
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + kLinger;
    char buf[16384];
    while (!stopping.load()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        const auto wait = std::min<std::chrono::steady_clock::duration>(left, kStreamPoll);
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
        if (r < 0 && errno != EINTR) return;
        if (r <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    }
}

std::string chunk(const std::string& body) {
    std::ostringstream out;
    out << std::hex << body.size() << "\r\n" << body << "\r\n";
    return out.str();
}

// True once the client has closed its side (or the socket failed).
bool clientGone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    int r = ::poll(&p, 1, 0);
    if (r <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    if (p.revents & POLLIN) {
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
        // Anything the client sends on a stream is ignored.
    }
    return false;
}

// A connected socket descriptor as a synchronous stream for the HTTP parser,
// with no I/O context or descriptor of its own. Reads wait until the read
// deadline or until the server stops. From a request on, the connection is
// answering until a read finds no request pending and every byte sent taken
// by the client; while it answers, reads and writes end at the answer
// deadline set when it began.
class FdStream {
  public:
    FdStream(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
    // Begins answering, to end by until, unless already answering.
    void answer(std::chrono::steady_clock::time_point until) {
        if (answering_) return;
        answering_ = true;
        answerDeadline_ = until;
    }
    // Whether a read may end the answering: false while the parser holds
    // bytes of a further request.
    void mayRest(bool rest) { mayRest_ = rest; }

    template <class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
        ec = {};
        auto it = boost::asio::buffer_sequence_begin(buffers);
        const auto end = boost::asio::buffer_sequence_end(buffers);
        while (it != end && boost::asio::mutable_buffer(*it).size() == 0) ++it;
        if (it == end) return 0;
        const boost::asio::mutable_buffer buf(*it);
        for (;;) {
            if (stopping_.load()) {
                ec = boost::asio::error::operation_aborted;
                return 0;
            }
            if (answering_ && mayRest_) {
                pollfd ready{fd_, POLLIN, 0};
                if (::poll(&ready, 1, 0) == 0 && unsentBytes(fd_) == 0) answering_ = false;
            }
            const auto left = deadline() - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                ec = boost::asio::error::timed_out;
                return 0;
            }
            const auto wait = std::min<std::chrono::steady_clock::duration>(left, kStreamPoll);
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
            if (r < 0 && errno != EINTR) {
                ec = boost::system::error_code(errno, boost::system::system_category());
                return 0;
            }
            if (r <= 0) continue;
            const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n > 0) return size_t(n);
            if (n == 0) {
                ec = boost::asio::error::eof;
                return 0;
            }
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                ec = boost::system::error_code(errno, boost::system::system_category());
                return 0;
            }
        }
    }

    template <class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const boost::asio::const_buffer buf(*it);
            if (buf.size() == 0) continue;
            for (;;) {
                const ssize_t n = ::send(fd_, buf.data(), buf.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n >= 0) return size_t(n);
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    ec = boost::system::error_code(errno, boost::system::system_category());
                    return 0;
                }
                if (stopping_.load()) {
                    ec = boost::asio::error::operation_aborted;
                    return 0;
                }
                const auto left = deadline() - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero()) {
                    ec = boost::asio::error::timed_out;
                    return 0;
                }
                const auto wait = std::min<std::chrono::steady_clock::duration>(left, kStreamPoll);
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
            }
        }
        return 0;
    }

    template <class Buffers>
    size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        const size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    template <class Buffers>
    size_t write_some(const Buffers& buffers) {
        boost::system::error_code ec;
        const size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

  private:
    std::chrono::steady_clock::time_point deadline() const {
        return answering_ ? std::min(deadline_, answerDeadline_) : deadline_;
    }

    int fd_;
    const std::atomic<bool>& stopping_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    bool answering_ = false;
    bool mayRest_ = false;
    std::chrono::steady_clock::time_point answerDeadline_ = std::chrono::steady_clock::time_point::max();
};
std::string httpDate(time_t t) {
    std::tm g{};
    gmtime_r(&t, &g);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
    return buf;
}

bool parseHttpDate(const std::string& s, time_t* out) {
    std::tm g{};
    const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &g);
    if (!end) return false;
    *out = timegm(&g);
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <class Body>
void commonHeaders(http::response<Body>& res, unsigned version, bool keepAlive) {
    res.version(version);
    res.keep_alive(keepAlive);
}

http::response<http::string_body> plain(http::status status, const std::string& body, unsigned version,
                                        bool keepAlive) {
    http::response<http::string_body> res{status, version};
    commonHeaders(res, version, keepAlive);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.body() = body;
    res.prepare_payload();
    return res;
}

}  // namespace

namespace http_detail {

bool hostAllowed(const std::string& host, int port) {
    std::string h = lower(host);
    std::string p = std::to_string(port);
    return h == "127.0.0.1:" + p || h == "localhost:" + p;
}

std::string safeRelativePath(const std::string& target) {
    std::string path = target.substr(0, target.find_first_of("?#"));
    if (path.empty() || path[0] != '/') return {};
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '%') {
            if (i + 2 >= path.size()) return {};
            int hi = hexValue(path[i + 1]), lo = hexValue(path[i + 2]);
            if (hi < 0 || lo < 0) return {};
            char d = static_cast<char>(hi * 16 + lo);
            if (d == '/' || d == '\\' || d == '\0' || d == '%') return {};
            decoded += d;
            i += 2;
        } else {
            if (c == '\\' || c == '\0') return {};
            decoded += c;
        }
    }
    std::string out;
    std::stringstream segments(decoded);
    std::string seg;
    while (std::getline(segments, seg, '/')) {
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") return {};
        if (!out.empty()) out += '/';
        out += seg;
    }
    return out.empty() ? std::string(".") : out;
}

std::string contentTypeFor(const std::string& path) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    std::string l = lower(path);
    for (const auto& [ext, type] : types) {
        size_t n = std::strlen(ext);
        if (l.size() >= n && l.compare(l.size() - n, n, ext) == 0) return type;
    }
    return "application/octet-stream";
}

bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string cookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        size_t b = header.find_first_not_of(' ', at);
        if (b < end) {
            const std::string pair = header.substr(b, end - b);
            const size_t eq = pair.find('=');
            if (eq != std::string::npos && pair.compare(0, eq, name) == 0 && eq == name.size()) {
                std::string value = pair.substr(eq + 1);
                value.erase(value.find_last_not_of(' ') + 1);
                return value;
            }
        }
        at = end + 1;
    }
    return {};
}

}  // namespace http_detail

// One accepted connection. The acceptor closes the oldest one (shuts its
// socket down) to make room; the connection's thread unregisters it before
// closing the descriptor, so a shutdown never reaches a reused one.
struct HttpServer::Conn {
    enum class Phase { Waiting, Busy, Stream };
    int fd = -1;
    Phase phase = Phase::Waiting;  // guarded by connMu_, as are the four below
    bool window = false;           // of the window's page
    bool evicted = false;          // shut down to make room for a newer connection
    std::shared_ptr<SubscriberQueue> queue;  // a stream's, woken when it is ended
    std::chrono::steady_clock::time_point streamSince;  // on the server's clock
    std::atomic<bool> ended{false};          // a stream told to end
    // A stream's rounds of taking and writing, whether its last one left
    // nothing waiting, and whether it has ended (flushStreams).
    std::atomic<uint64_t> rounds{0};
    std::atomic<bool> settled{false};
    std::atomic<bool> streamDone{false};
};

HttpServer::HttpServer(Hub& hub, SnapshotFn snapshot, Options options)
    : hub_(hub), snapshot_(std::move(snapshot)), options_(std::move(options)) {}

HttpServer::~HttpServer() { stop(); }

int HttpServer::listenLoopback(int port, std::string* error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 128) < 0) {
        if (error) *error = "listen tcp 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

void HttpServer::start(int listenFd, std::function<void(const std::string&)> onError) {
    listenFd_ = listenFd;
    acceptor_ = std::thread([this, onError = std::move(onError)] { acceptLoop(onError); });
}

void HttpServer::stop() {
    if (stopping_.exchange(true)) {
        if (acceptor_.joinable()) acceptor_.join();
        return;
    }
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    // Streams poll the stopping flag; idle keep-alive connections are ended by
    // the shutdown of their sockets below their threads.
    std::unique_lock<std::mutex> lock(doneMu_);
    doneCv_.wait_for(lock, std::chrono::seconds(2), [this] { return connections_.load() == 0; });
}

void HttpServer::acceptLoop(std::function<void(const std::string&)> onError) {
    while (!stopping_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        int r = ::poll(&p, 1, 250);
        if (r < 0 && errno != EINTR) {
            if (onError) onError(std::strerror(errno));
            return;
        }
        if (r <= 0 || stopping_.load()) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connection stays queued and the listener readable: wait for
                // descriptors to come free instead of spinning.
                std::this_thread::sleep_for(kAcceptBackoff);
                continue;
            }
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            if (stopping_.load()) return;
            if (onError) onError(std::strerror(errno));
            return;
        }
        auto conn = std::make_shared<Conn>();
        conn->fd = fd;
        admit(conn);
        connections_.fetch_add(1);
        auto finished = [this, conn] {
            release(conn);
            ::close(conn->fd);
            if (connections_.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> lock(doneMu_);
                doneCv_.notify_all();
            }
        };
        try {
            std::thread([this, conn, finished] {
                try {
                    serveConnection(conn->fd, conn);
                } catch (const std::exception& e) {
                    diag(std::string("connection ended: ") + e.what());
                } catch (...) {
                    diag("connection ended by an unknown error");
                }
                finished();
            }).detach();
        } catch (const std::system_error&) {
            finished();  // no thread to be had: the connection is closed unanswered
        }
    }
}

void HttpServer::evict(Conn& c) {
    c.evicted = true;
    if (c.phase == Conn::Phase::Stream) {
        c.ended = true;
        if (c.queue) c.queue->wake();
    } else {
        ::shutdown(c.fd, SHUT_RDWR);
    }
}

void HttpServer::admit(const std::shared_ptr<Conn>& conn) {
    std::lock_guard<std::mutex> lock(connMu_);
    // Room is made by the oldest connection still waiting for a request,
    // leaving the newest few the time to send theirs; when there is none, by
    // the oldest of all, whatever it is doing: being busy answering or reading
    // slowly holds no place.
    std::vector<Conn*> ordinary;  // oldest first
    for (const auto& c : conns_)
        if (c->phase != Conn::Phase::Stream && !c->window && !c->evicted) ordinary.push_back(c.get());
    if (ordinary.size() >= options_.maxConnections) {
        Conn* victim = ordinary.front();
        const size_t settled = ordinary.size() > kFreshConnections ? ordinary.size() - kFreshConnections : 0;
        for (size_t i = 0; i < settled; ++i) {
            if (ordinary[i]->phase == Conn::Phase::Waiting) {
                victim = ordinary[i];
                break;
            }
        }
        evict(*victim);
    }
    conns_.push_back(conn);
}

bool HttpServer::markWindow(Conn& conn) {
    std::lock_guard<std::mutex> lock(connMu_);
    if (conn.window) return false;
    conn.window = true;
    std::vector<Conn*> own;
    for (const auto& c : conns_)
        if (c->window && c->phase != Conn::Phase::Stream && !c->evicted && c.get() != &conn) own.push_back(c.get());
    for (size_t i = 0; i + kWindowConnections <= own.size(); ++i) evict(*own[i]);
    return true;
}

void HttpServer::release(const std::shared_ptr<Conn>& conn) {
    std::lock_guard<std::mutex> lock(connMu_);
    conns_.remove(conn);
}

bool HttpServer::flushStreams(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::vector<std::pair<std::shared_ptr<Conn>, uint64_t>> streams;
    {
        std::lock_guard<std::mutex> lock(connMu_);
        for (const auto& c : conns_)
            if (c->phase == Conn::Phase::Stream) streams.emplace_back(c, c->rounds.load());
    }
    // A round that began after the count above took everything published
    // before this call.
    for (;;) {
        const bool all = std::all_of(streams.begin(), streams.end(), [](const auto& s) {
            const Conn& c = *s.first;
            return c.streamDone.load() || (c.rounds.load() >= s.second + 2 && c.settled.load());
        });
        if (all) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

size_t HttpServer::openStreams() const {
    std::lock_guard<std::mutex> lock(connMu_);
    return static_cast<size_t>(std::count_if(conns_.begin(), conns_.end(), [](const std::shared_ptr<Conn>& c) {
        return c->phase == Conn::Phase::Stream && !c->ended.load();
    }));
}

void HttpServer::serveConnection(int rawFd, std::shared_ptr<Conn> conn) {
    if (!conn) {
        conn = std::make_shared<Conn>();
        conn->fd = rawFd;
    }
    // False once the connection has been shut down to make room.
    auto enter = [this, &conn](Conn::Phase phase) {
        std::lock_guard<std::mutex> lock(connMu_);
        conn->phase = phase;
        return !conn->evicted;
    };

    int one = 1;
    ::setsockopt(rawFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    FdStream socket(rawFd, stopping_);
    boost::system::error_code ec;
    beast::flat_buffer buffer;

    // Each request, and the idle wait before it, must end within the read
    // time-out; idle keep-alive connections also end when the server stops.
    while (!stopping_.load() && enter(Conn::Phase::Waiting)) {
        socket.setDeadline(std::chrono::steady_clock::now() + options_.readTimeout);
        socket.mayRest(buffer.size() == 0);
        http::request_parser<http::string_body> parser;
        http::read(socket, buffer, parser, ec);
        socket.answer(std::chrono::steady_clock::now() + options_.answerTimeout);
        if (ec) {
            if (ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
                ec == boost::asio::error::connection_reset || ec == boost::asio::error::timed_out ||
                ec == boost::asio::error::operation_aborted)
                break;
            http::response<http::string_body> res;
            if (ec == http::error::header_limit) {
                // The target is known once the request line has ended.
                res = parser.get().target().empty()
                          ? plain(http::status::uri_too_long, "request target too long\n", 11, false)
                          : plain(http::status::request_header_fields_too_large, "request header too large\n", 11,
                                  false);
            } else if (ec == http::error::body_limit) {
                res = plain(http::status::payload_too_large, "request body too large\n", 11, false);
            } else {
                res = plain(http::status::bad_request, "bad request\n", 11, false);
            }
            enter(Conn::Phase::Busy);
            http::write(socket, res, ec);
            enter(Conn::Phase::Waiting);  // nothing more to answer: it may make room
            lingerClose(rawFd, stopping_);
            break;
        }
        if (!enter(Conn::Phase::Busy)) break;
        const http::request<http::string_body> req = parser.release();
        const unsigned version = req.version();
        const bool keepAlive = req.keep_alive();
        const std::string target(req.target());
        const std::string path = target.substr(0, target.find_first_of("?#"));
        if (options_.debug) diag("request: " + std::string(req.method_string()) + " " + path);
        const bool window =
            !options_.windowKey.empty() &&
            http_detail::sameSecret(http_detail::cookieValue(std::string(req[http::field::cookie]), kWindowCookie),
                                    options_.windowKey);

        if (!http_detail::hostAllowed(std::string(req[http::field::host]), options_.port)) {
            auto res = plain(http::status::forbidden, kNotAvailable, version, keepAlive);
            http::write(socket, res, ec);
            if (ec || !keepAlive) break;
            continue;
        }

        if (path == "/events") {
            if (req.method() != http::verb::get) {
                auto res = plain(http::status::bad_request, kNotAvailable, version, keepAlive);
                http::write(socket, res, ec);
                if (ec || !keepAlive) break;
                continue;
            }
            serveStream(rawFd, *conn, window);
            break;
        }
        if (window && markWindow(*conn) && options_.debug) diag("connection: the window's page");

        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            auto res = plain(http::status::method_not_allowed, "method not allowed\n", version, keepAlive);
            res.set(http::field::allow, "GET, HEAD");
            http::write(socket, res, ec);
            if (ec || !keepAlive) break;
            continue;
        }

        // Static files of the page folder, confined to it.
        auto notFound = [&] { return plain(http::status::not_found, "404 page not found\n", version, keepAlive); };
        http::response<http::string_body> res;
        std::string rel = http_detail::safeRelativePath(target);
        char rootBuf[PATH_MAX];
        char fileBuf[PATH_MAX];
        struct stat st {};
        bool found = false;
        std::string file;
        if (!rel.empty() && ::realpath(options_.dist.c_str(), rootBuf)) {
            std::string root(rootBuf);
            std::string candidate = options_.dist + "/" + rel;
            if (::realpath(candidate.c_str(), fileBuf)) {
                file = fileBuf;
                bool inside = file == root || file.compare(0, root.size() + 1, root + "/") == 0;
                if (inside && ::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                    file += "/index.html";
                    inside = ::realpath(file.c_str(), fileBuf) != nullptr;
                    if (inside) {
                        file = fileBuf;
                        inside = file.compare(0, root.size() + 1, root + "/") == 0;
                    }
                }
                found = inside && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            }
        }
        if (!found) {
            res = notFound();
        } else {
            time_t since = 0;
            std::string ims(req[http::field::if_modified_since]);
            if (!ims.empty() && parseHttpDate(ims, &since) && st.st_mtime <= since) {
                res = http::response<http::string_body>{http::status::not_modified, version};
                commonHeaders(res, version, keepAlive);
                res.set(http::field::last_modified, httpDate(st.st_mtime));
            } else {
                std::ifstream in(file, std::ios::binary);
                std::ostringstream body;
                body << in.rdbuf();
                if (!in) {
                    res = notFound();
                } else {
                    res = http::response<http::string_body>{http::status::ok, version};
                    commonHeaders(res, version, keepAlive);
                    res.set(http::field::content_type, http_detail::contentTypeFor(file));
                    res.set(http::field::last_modified, httpDate(st.st_mtime));
                    res.body() = body.str();
                    res.prepare_payload();
                    if (req.method() == http::verb::head) res.body().clear();
                }
            }
        }
        res.set(http::field::cache_control, "no-cache");
        if (req.method() == http::verb::head) {
            http::response_serializer<http::string_body> sr{res};
            http::write_header(socket, sr, ec);
        } else {
            http::write(socket, res, ec);
        }
        if (ec || !keepAlive) break;
    }
}

void HttpServer::serveStream(int fd, Conn& conn, bool window) {
    // The window's streams have places of their own, outside the bound of the
    // others; a newer one ends the oldest, whose page has gone or reloads.
    auto sub = hub_.subscribe();
    const auto opened = options_.now ? options_.now() : std::chrono::steady_clock::now();
    bool admitted = true;
    {
        std::lock_guard<std::mutex> lock(connMu_);
        std::vector<Conn*> open;
        for (const auto& c : conns_)
            if (c->phase == Conn::Phase::Stream && c->window == window && !c->ended.load()) open.push_back(c.get());
        // A newer stream of the window ends the oldest; one of the others
        // ends the oldest only once that one has held its place for the
        // stream tenure, so streams held open by another process keep
        // the others out for no longer than that.
        const size_t places = window ? kWindowStreams : options_.maxStreams;
        const size_t excess = open.size() + 1 > places ? open.size() + 1 - places : 0;
        admitted = places > 0 && (window || excess == 0 ||
                                  opened - open[excess - 1]->streamSince >= options_.streamTenure);
        for (size_t i = 0; admitted && i < excess; ++i) {
            open[i]->ended = true;
            if (open[i]->queue) open[i]->queue->wake();
        }
        if (admitted) {
            conn.phase = Conn::Phase::Stream;
            conn.streamSince = opened;
            conn.window = window;
            conn.queue = sub.queue;
        }
    }
    if (options_.debug)
        diag(!admitted ? "stream refused: too many open"
                       : window ? "stream: the window's page" : "stream: another page");
    if (!admitted) {
        sub.unsubscribe();
        sendAllBy(fd, kBusy, std::chrono::steady_clock::now() + std::chrono::seconds(kSendTimeoutSeconds),
                  [this] { return stopping_.load(); });
        return;
    }

    // The client must have taken everything sent at least once within the
    // stall time-out, and no write waits beyond it.
    const auto stall = std::max(options_.streamStallTimeout, std::chrono::milliseconds(1));
    auto caughtUp = std::chrono::steady_clock::now();
    auto cancelled = [this, &conn] { return stopping_.load() || conn.ended.load(); };
    auto send = [&](const std::string& data) { return sendAllBy(fd, data, caughtUp + stall, cancelled); };
    const auto clockNow = [this] { return options_.now ? options_.now() : std::chrono::steady_clock::now(); };
    setNotSentLowWater(fd, int(kStreamUnsent / 2));

    // Headers, snapshot, backlog, then live messages; keep-alives count from
    // the opening.
    auto nextTick = clockNow() + kKeepAliveEvery;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                             "X-Accel-Buffering: no\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string first;
    if (snapshot_) {
        auto [health, state] = snapshot_();
        if (auto h = toJson(health)) first += "data: " + *h + "\n\n";
        if (auto s = toJson(state)) first += "data: " + *s + "\n\n";
    }
    for (const auto& facts : sub.facts) first += "data: " + facts + "\n\n";
    first += "data: " + backlogJson(sub.logEpoch, sub.backlog.size(), sub.logTotal) + "\n\n";
    for (const auto& line : sub.backlog) first += "data: " + line + "\n\n";
    bool ok = send(head) && send(chunk(first));
    // A miner's record goes at most every kMinerRecordEvery, of the latest
    // facts; one whose facts changed meanwhile waits its turn.
    std::map<std::string, std::chrono::steady_clock::time_point> minerSent;
    std::set<std::string> minerDue;
    while (ok && !cancelled()) {
        // Bytes that stay in the send queue mean the client's window is shut:
        // it does not read, or reads too slowly to keep up.
        const auto checked = std::chrono::steady_clock::now();
        if (unsentBytes(fd) <= 0)
            caughtUp = checked;
        else if (checked - caughtUp >= stall)
            break;

        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kStreamPoll);
        for (const auto& src : minerDue) {
            const auto left = minerSent[src] + kMinerRecordEvery - checked;
            wait = std::min(wait, std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                           std::chrono::milliseconds(1)));
        }
        sub.queue->waitFor(wait);
        const auto takenAt = std::chrono::steady_clock::now();
        Hub::Next next = hub_.take(
            sub, minerDue,
            [&](const std::string& src) {
                auto& last = minerSent[src];
                if (takenAt - last < kMinerRecordEvery) return false;
                last = takenAt;
                return true;
            },
            takenAt);
        std::string batch;
        if (next.batch.skippedLines || next.batch.skippedShares)
            batch += "data: " + skippedJson(next.batch.skippedLines, next.batch.skippedShares) + "\n\n";
        if (next.batch.leftOutLines || next.batch.leftOutShares)
            batch += "data: " +
                     skippedJson(next.batch.leftOutLines, next.batch.leftOutShares, SubscriberQueue::kLinesPerSecond) +
                     "\n\n";
        for (const auto& msg : next.batch.messages) batch += "data: " + msg + "\n\n";
        for (const auto& record : next.records) batch += "data: " + record + "\n\n";
        const auto now = clockNow();
        if (now >= nextTick) {
            batch += ": keep-alive\n\n";
            while (nextTick <= now) nextTick += kKeepAliveEvery;
        }
        if (!batch.empty()) ok = send(chunk(batch));
        conn.settled.store(ok && minerDue.empty() && sub.queue->size() == 0);
        ++conn.rounds;
        if (clientGone(fd)) break;
    }
    conn.streamDone.store(true);
    sub.unsubscribe();
}

}  // namespace quarrow
