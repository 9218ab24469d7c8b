#pragma once
// A loopback HTTP/1.0 node (127.0.0.1 or ::1) for the getwork tests: it
// reads one request (headers and Content-Length body), records it, sends the
// script's whole answer and closes. A writer instead sends the answer itself over the
// connection, for as long as it likes (it is told when to give up).

#include "vashmore/pool/StratumTestServer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pooltest
{
class HttpTestNode
{
public:
    using Script = std::function<std::string(const std::string& body)>;
    using Writer = std::function<void(int fd, const std::atomic<bool>& stop)>;
    explicit HttpTestNode(Script script, Loopback at = Loopback::IPv4) : HttpTestNode(std::move(script), Writer(), at)
    {
    }
    explicit HttpTestNode(Writer writer) : HttpTestNode(Script(), std::move(writer)) {}
    HttpTestNode(Script script, Writer writer, Loopback at = Loopback::IPv4);
    ~HttpTestNode();
    HttpTestNode(const HttpTestNode&) = delete;
    HttpTestNode& operator=(const HttpTestNode&) = delete;

    uint16_t port() const { return m_port; }
    // Every request read so far, whole, oldest first.
    std::vector<std::string> requests();

private:
    void run();

    Script m_script;
    Writer m_writer;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// An HTTP/1.0 answer with status 200 and this body, a line feed after it.
std::string httpOk(const std::string& body);
}  // namespace pooltest
