#include "quarrow/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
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
#include <fstream>
#include <sstream>

#include "quarrow/diag.h"

namespace quarrow {

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr auto kKeepAliveEvery = std::chrono::seconds(20);
constexpr auto kStreamPoll = std::chrono::milliseconds(250);
constexpr int kSendTimeoutSeconds = 10;
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

const char* const kNotAvailable = "not available\n";

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Writes all of data; false when the peer is gone or stalled past the send time-out.
bool sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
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
// with no I/O context or descriptor of its own. Reads wait until the deadline
// or until the server stops; writes are bounded by the socket's send time-out.
class FdStream {
  public:
    FdStream(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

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
            const auto left = deadline_ - std::chrono::steady_clock::now();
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
                const ssize_t n = ::send(fd_, buf.data(), buf.size(), MSG_NOSIGNAL);
                if (n >= 0) return size_t(n);
                if (errno == EINTR) continue;
                ec = boost::system::error_code(errno, boost::system::system_category());
                return 0;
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
    int fd_;
    const std::atomic<bool>& stopping_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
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

}  // namespace http_detail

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
        if (connections_.load() - streams_.load() >= options_.maxConnections) {
            static const char kBusy[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Content-Length: 5\r\nConnection: close\r\n\r\nbusy\n";
            (void)!::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        connections_.fetch_add(1);
        auto finished = [this, fd] {
            ::close(fd);
            if (connections_.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> lock(doneMu_);
                doneCv_.notify_all();
            }
        };
        try {
            std::thread([this, fd, finished] {
                try {
                    serveConnection(fd);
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
void HttpServer::serveConnection(int rawFd) {
    timeval tv{kSendTimeoutSeconds, 0};
    ::setsockopt(rawFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(rawFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    FdStream socket(rawFd, stopping_);
    boost::system::error_code ec;
    beast::flat_buffer buffer;

    // Each request, and the idle wait before it, must end within the read
    // time-out; idle keep-alive connections also end when the server stops.
    while (!stopping_.load()) {
        socket.setDeadline(std::chrono::steady_clock::now() + options_.readTimeout);
        http::request<http::string_body> req;
        http::read(socket, buffer, req, ec);
        if (ec) {
            if (ec != http::error::end_of_stream && ec != boost::asio::error::eof &&
                ec != boost::asio::error::connection_reset && ec != boost::asio::error::timed_out &&
                ec != boost::asio::error::operation_aborted) {

                auto res = plain(http::status::bad_request, "bad request\n", 11, false);
                http::write(socket, res, ec);
            }
            break;
        }
        const unsigned version = req.version();
        const bool keepAlive = req.keep_alive();
        const std::string target(req.target());
        if (options_.debug) diag("request: " + std::string(req.method_string()) + " " + target);

        if (!http_detail::hostAllowed(std::string(req[http::field::host]), options_.port)) {
            auto res = plain(http::status::forbidden, kNotAvailable, version, keepAlive);
            http::write(socket, res, ec);
            if (ec || !keepAlive) break;
            continue;
        }

        std::string path = target.substr(0, target.find_first_of("?#"));
        if (path == "/events") {
            if (req.method() != http::verb::get) {
                auto res = plain(http::status::bad_request, kNotAvailable, version, keepAlive);
                http::write(socket, res, ec);
                if (ec || !keepAlive) break;
                continue;
            }
            // A stream leaves the room of ordinary requests for a bound of its own.
            if (streams_.fetch_add(1) >= options_.maxStreams) {
                streams_.fetch_sub(1);
                auto res = plain(http::status::service_unavailable, "busy\n", version, false);
                http::write(socket, res, ec);
                break;
            }
            struct StreamSlot {
                std::atomic<size_t>& count;
                ~StreamSlot() { count.fetch_sub(1); }
            } slot{streams_};
            // A client that stops reading blocks a send no longer than it may
            // leave data unread.
            const auto stall = std::max(options_.streamStallTimeout, std::chrono::milliseconds(1));
            const auto sendWait = std::min<std::chrono::milliseconds>(stall, std::chrono::seconds(kSendTimeoutSeconds));
            timeval streamTv{static_cast<time_t>(sendWait.count() / 1000),
                             static_cast<suseconds_t>((sendWait.count() % 1000) * 1000)};
            ::setsockopt(rawFd, SOL_SOCKET, SO_SNDTIMEO, &streamTv, sizeof streamTv);

            // The stream: headers, snapshot, backlog, then live messages.
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                               "X-Accel-Buffering: no\r\nTransfer-Encoding: chunked\r\n\r\n";
            auto sub = hub_.subscribe();
            std::string first;
            if (snapshot_) {
                auto [health, state] = snapshot_();
                if (auto h = toJson(health)) first += "data: " + *h + "\n\n";
                if (auto s = toJson(state)) first += "data: " + *s + "\n\n";
            }
            for (const auto& line : sub.backlog) first += "data: " + line + "\n\n";
            bool ok = sendAll(rawFd, head) && (first.empty() || sendAll(rawFd, chunk(first)));
            auto nextTick = std::chrono::steady_clock::now() + kKeepAliveEvery;
            bool stalled = false;  // since stalledSince
            std::chrono::steady_clock::time_point stalledSince{};
            while (ok && !stopping_.load()) {
                auto msg = sub.queue->waitPop(kStreamPoll);
                std::string batch;
                if (msg) {
                    batch += "data: " + *msg + "\n\n";
                    while (auto more = sub.queue->tryPop()) batch += "data: " + *more + "\n\n";
                }
                auto now = std::chrono::steady_clock::now();
                if (now >= nextTick) {
                    batch += ": keep-alive\n\n";
                    nextTick += kKeepAliveEvery;
                }
                if (!batch.empty()) ok = sendAll(rawFd, chunk(batch));
                if (clientGone(rawFd)) break;
                // Bytes that stay in the send queue mean the client's window is
                // shut: it is not reading.
                int unsent = 0;
                if (::ioctl(rawFd, SIOCOUTQ, &unsent) == 0 && unsent > 0) {
                    const auto checked = std::chrono::steady_clock::now();  // a send may have waited
                    if (!stalled) stalledSince = checked;
                    stalled = true;
                    if (checked - stalledSince >= stall) break;
                } else {
                    stalled = false;
                }
            }
            sub.unsubscribe();
            break;
        }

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

}  // namespace quarrow
