/*
 * Serves HTTP requests on a loopback socket from its own thread. The constructor listens and
 * starts run(), which polls and accepts one connection at a time. For each connection it reads one
 * request until its headers and Content-Length body are in, records it under the mutex for
 * requests(), and answers through the writer or the script. The destructor sets m_stop and joins
 * before closing the socket.
 */
#include "vashmore/pool/HttpTestNode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace pooltest
{
HttpTestNode::HttpTestNode(Script script, Writer writer, Loopback at)
  : m_script(std::move(script)), m_writer(std::move(writer))
{
    m_fd = listenOnLoopback(at, 8, m_port);
    m_thread = std::thread([this] { run(); });
}

HttpTestNode::~HttpTestNode()
{
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
}

std::vector<std::string> HttpTestNode::requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void HttpTestNode::run()
{
    while (!m_stop)
    {
        pollfd p{m_fd, POLLIN, 0};
        // The 20 ms poll time-out lets the loop see m_stop while no client is waiting.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::string in;
        char buf[4096];
        for (;;)
        {
            auto headerEnd = in.find("\r\n\r\n");
            if (headerEnd != std::string::npos)
            {
                auto cl = in.find("Content-Length: ");
                // 16 is the length of "Content-Length: "; without that header the body is taken as
                // empty, so headers ending at offset 100 need 104 bytes in all.
                size_t length = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
                if (in.size() >= headerEnd + 4 + length)
                    break;
            }
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, static_cast<size_t>(n));
        }
        std::string body = in.substr(std::min(in.size(), in.find("\r\n\r\n") + 4));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(in);
        }
        if (m_writer)
            m_writer(c, m_stop);
        else
        {
            std::string out = m_script(body);
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    }
}

std::string httpOk(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + body + "\n";
}
}  // namespace pooltest
