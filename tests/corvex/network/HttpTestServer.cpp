/*
 * Implements the scriptable HTTP test server. start binds a loopback socket on an ephemeral port
 * and runs acceptLoop, which gives each accepted connection its own serve thread. serve may first
 * complete a TLS handshake, then gathers bytes until parseHead finds the head and Content-Length
 * bytes of body have arrived. It records the request under m_mutex and writes the handler's
 * answer, or a 404. The destructor sets m_stop and joins the accept thread first, so no thread can
 * be added, then joins every serve thread before closing the listener and freeing the TLS context.
 */
#include "HttpTestServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "StratumTestPool.h"

namespace corvex {
namespace test {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}


// Parses the head of a request; false until the blank line arrived.
bool parseHead(const std::string &data, HttpTestServer::Request &request, size_t &headEnd)
{
    headEnd = data.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return false;
    }

    const std::string head = data.substr(0, headEnd);
    size_t lineEnd         = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);

    const size_t sp1 = first.find(' ');
    // The target lies between the first two spaces of the request line.
    const size_t sp2 = first.find(' ', sp1 + 1);
    request.method   = first.substr(0, sp1);
    request.target   = first.substr(sp1 + 1, sp2 - sp1 - 1);

    // Each header line is split at its first colon; lines without one are skipped and leading
    // spaces of the value dropped. A repeated name keeps its first value, since map emplace does
    // not overwrite.
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd            = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace(lower(line.substr(0, colon)), value);
    }

    // Moved past the blank line, headEnd now marks where the body starts.
    headEnd += 4;
    return true;
}


void writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a failed or zero send ends the
        // write without reporting it.
        const ssize_t rc = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (rc <= 0) {
            return;
        }
        done += static_cast<size_t>(rc);
    }
}

} // namespace


HttpTestServer::HttpTestServer()
{
    start();
}


HttpTestServer::HttpTestServer(const TestCertificate &certificate)
{
    m_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(m_ctx, certificate.certFile().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(m_ctx, certificate.keyFile().c_str(), SSL_FILETYPE_PEM);
    start();
}


void HttpTestServer::start()
{
    ::signal(SIGPIPE, SIG_IGN);

    m_listenFd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // SO_REUSEADDR lets a new server bind while earlier sockets linger.
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));

    sockaddr_in addr{};
    addr.sin_family      = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    listen(m_listenFd, 64);

    socklen_t len = sizeof(addr);
    // The port was left 0, so the kernel chose one; getsockname reads it back for port().
    getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);

    m_acceptThread = std::thread([this] { acceptLoop(); });
}


HttpTestServer::~HttpTestServer()
{
    m_stop = true;
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }

    // The threads are taken out under the lock and joined without it, since each serve thread
    // takes m_mutex to record its request.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_threads);
    }
    for (auto &t : threads) {
        t.join();
    }

    ::close(m_listenFd);
    if (m_ctx) {
        SSL_CTX_free(m_ctx);
    }
}


void HttpTestServer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}


std::vector<HttpTestServer::Request> HttpTestServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}


size_t HttpTestServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}


HttpTestServer::Answer HttpTestServer::reply(int status, const std::string &body, const std::string &contentType,
                                             const std::string &extraHeaders)
{
    Answer answer;
    // Any status other than 200 gets the reason phrase Error. Each extra header must end in \r\n,
    // because Connection: close follows directly.
    answer.bytes = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") + "\r\n" +
                   "Content-Type: " + contentType + "\r\n" + "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                   extraHeaders + "Connection: close\r\n\r\n" + body;
    return answer;
}


void HttpTestServer::acceptLoop()
{
    while (!m_stop) {
        pollfd p{ m_listenFd, POLLIN, 0 };
        // Waits at most 20 ms, so a set m_stop is seen soon.
        if (poll(&p, 1, 20) <= 0) {
            continue;
        }

        const int fd = accept(m_listenFd, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }

        m_accepted.fetch_add(1);
        // The lock guards m_threads against the destructor swapping it out.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}


void HttpTestServer::serve(int fd)
{
    m_open.fetch_add(1);

    // Reads wake every 50 ms so the server can stop.
    timeval wake{ 0, 50000 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof(wake));

    SSL *ssl = nullptr;
    if (m_ctx) {
        ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, fd);
        int rc;
        // The handshake is retried while the read time-out yields want-read or want-write. Any
        // other error, or m_stop, ends it, and a failed handshake closes the connection.
        while ((rc = SSL_accept(ssl)) != 1 && !m_stop) {
            const int err = SSL_get_error(ssl, rc);
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                break;
            }
        }
        ERR_clear_error();
        if (rc != 1) {
            SSL_free(ssl);
            ::close(fd);
            m_open.fetch_sub(1);
            return;
        }
    }

    std::string data;
    Request request;
    size_t headEnd = 0;
    bool complete  = false;
    bool answered  = false;
    char buf[16384];

    while (!m_stop) {
        // TLS may hold decrypted bytes the socket no longer shows: its reads
        // wait on their own (the receive time-out).
        pollfd p{ fd, POLLIN, 0 };
        if (!ssl && poll(&p, 1, 20) <= 0) {
            continue;
        }

        ssize_t rc;
        if (ssl) {
            rc = SSL_read(ssl, buf, sizeof(buf));
            if (rc <= 0) {
                const int err = SSL_get_error(ssl, static_cast<int>(rc));
                ERR_clear_error();
                if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                    continue;
                }
                break;
            }
        }
        else {
            rc = ::recv(fd, buf, sizeof(buf), 0);
            if (rc <= 0) {
                break;   // the client went away
            }
        }
        // Once an answer was held back as silent, reads go on only to notice the client leaving or
        // the server stopping; their bytes are dropped.
        if (answered) {
            continue;
        }
        data.append(buf, static_cast<size_t>(rc));

        if (!complete && parseHead(data, request, headEnd)) {
            complete = true;
        }
        if (!complete) {
            continue;
        }

        const auto length = request.headers.find("content-length");
        // Without a Content-Length the body is empty; otherwise the request waits until headEnd +
        // bodySize bytes have arrived.
        const size_t bodySize = length == request.headers.end() ? 0 : std::strtoul(length->second.c_str(), nullptr, 10);
        if (data.size() < headEnd + bodySize) {
            continue;
        }

        request.body = data.substr(headEnd, bodySize);
        // Bytes after the body belong to no request and are not recorded.
        request.raw  = data.substr(0, headEnd + bodySize);

        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
            // The handler is copied under the lock and called outside it, so it may itself call
            // requests() without deadlock.
            handler = m_handler;
        }

        // With no handler set, the answer is a 404 with an empty body.
        const Answer answer = handler ? handler(request) : reply(404, "");
        answered = true;
        if (answer.silent) {
            continue;
        }

        if (ssl) {
            SSL_write(ssl, answer.bytes.data(), static_cast<int>(answer.bytes.size()));
            // SSL_shutdown sends the TLS close alert after the answer.
            SSL_shutdown(ssl);
        }
        else {
            writeAll(fd, answer.bytes);
        }
        break;
    }

    if (ssl) {
        SSL_free(ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    m_open.fetch_sub(1);
}

} // namespace test
} // namespace corvex
