#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace corvex {
namespace test {

class TestCertificate;

// A scriptable HTTP/1.1 server on 127.0.0.1 (ephemeral port), plain or
// HTTPS. Each
// connection runs on its own thread and reads one request (head and a
// Content-Length body); the handler's answer is written as it stands and the
// connection closed, unless the handler asks for silence (the connection
// then stays open and unanswered until the server goes away). Every request
// is recorded with its raw bytes, so tests can check exact heads.
class HttpTestServer
{
public:
    struct Request
    {
        std::string raw;                                // head and body as received
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;     // names in lower case
        std::string body;
    };

    struct Answer
    {
        std::string bytes;          // written as is
        bool silent = false;        // write nothing, keep the connection open
    };

    using Handler = std::function<Answer(const Request &request)>;

    HttpTestServer();
    // HTTPS with the certificate (which must outlive the server).
    explicit HttpTestServer(const TestCertificate &certificate);
    ~HttpTestServer();

    HttpTestServer(const HttpTestServer &)            = delete;
    HttpTestServer &operator=(const HttpTestServer &) = delete;

    uint16_t port() const               { return m_port; }
    void setHandler(Handler handler);

    std::vector<Request> requests() const;
    size_t requestCount() const;
    int connections() const             { return m_accepted.load(); }
    int openConnections() const         { return m_open.load(); }

    // A complete response with a Content-Length.
    static Answer reply(int status, const std::string &body, const std::string &contentType = "application/json",
                        const std::string &extraHeaders = "");

private:
    void start();
    void acceptLoop();
    void serve(int fd);

    SSL_CTX *m_ctx = nullptr;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{ false };
    std::atomic<int> m_accepted{ 0 };
    std::atomic<int> m_open{ 0 };
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    Handler m_handler;
    std::vector<Request> m_requests;
    std::vector<std::thread> m_threads;
};

} // namespace test
} // namespace corvex
