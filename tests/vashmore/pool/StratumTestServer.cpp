#include "vashmore/pool/StratumTestServer.h"

#include "vashmore/libdevcore/Log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace pooltest
{
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

uint16_t closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

namespace
{
void writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}
}  // namespace

int listenOnLoopback(Loopback at, int backlog, uint16_t& port)
{
    sockaddr_storage addr{};
    socklen_t len;
    if (at == Loopback::IPv4)
    {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(sockaddr_in);
    }
    else
    {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        len = sizeof(sockaddr_in6);
    }
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, backlog) != 0)
    {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("test peer cannot listen");
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(at == Loopback::IPv4 ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return fd;
}

StratumTestServer::StratumTestServer(Script script, Loopback at) : m_script(std::move(script))
{
    m_listenFd = listenOnLoopback(at, 16, m_port);
    if (::pipe(m_wakePipe) != 0)
        throw std::runtime_error("pipe");
    m_thread = std::thread([this] { run(); });
}

StratumTestServer::~StratumTestServer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    char c = 0;
    (void)!::write(m_wakePipe[1], &c, 1);
    m_thread.join();
    for (int fd : m_clients)
        if (fd >= 0)
            ::close(fd);
    ::close(m_listenFd);
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
}

void StratumTestServer::sendRaw(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_clients.empty() && m_clients.back() >= 0)
        writeAll(m_clients.back(), bytes);
}

void StratumTestServer::closeClients()
{
    // Only the server thread closes a client: it may be in recv() on the descriptor
    // now, and a number closed here could be reused by the next accept meanwhile.
    // The shutdown ends the connection; the thread's recv sees the end and closes.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int fd : m_clients)
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
}

std::vector<Received> StratumTestServer::received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<std::string> StratumTestServer::lines(size_t connection)
{
    std::vector<std::string> out;
    for (const auto& r : received())
        if (r.connection == connection)
            out.push_back(r.line);
    return out;
}

size_t StratumTestServer::connections()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clients.size();
}

void StratumTestServer::run()
{
    for (;;)
    {
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            fds.push_back({m_wakePipe[0], POLLIN, 0});
            fds.push_back({m_listenFd, POLLIN, 0});
            for (int fd : m_clients)
                fds.push_back({fd, static_cast<short>(fd >= 0 ? POLLIN : 0), 0});
        }
        if (::poll(fds.data(), fds.size(), 50) < 0)
            continue;
        if (fds[1].revents & POLLIN)
        {
            int fd = ::accept(m_listenFd, nullptr, nullptr);
            if (fd >= 0)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_clients.push_back(fd);
                m_partial.emplace_back();
            }
        }
        for (size_t i = 2; i < fds.size(); ++i)
        {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            size_t conn = i - 2;
            char buf[4096];
            ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_clients[conn] != fds[i].fd)
                continue;
            if (n <= 0)
            {
                ::close(fds[i].fd);
                m_clients[conn] = -1;
                continue;
            }
            m_partial[conn].append(buf, static_cast<size_t>(n));
            size_t pos;
            while ((pos = m_partial[conn].find('\n')) != std::string::npos)
            {
                std::string line = m_partial[conn].substr(0, pos);
                m_partial[conn].erase(0, pos + 1);
                m_received.push_back({conn, line});
                if (m_script)
                    for (const auto& answer : m_script(conn, line))
                        writeAll(fds[i].fd, answer + "\n");
            }
        }
    }
}

// ---- TLS peer ----

TlsPeer::TlsPeer(const std::string& dir, Loopback at) : m_dir(dir)
{
    const std::string ip = at == Loopback::IPv4 ? "127.0.0.1" : "::1";
    const std::string accept = at == Loopback::IPv4 ? "127.0.0.1:" : "[::1]:";
    std::string cmd = "mkdir -p '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir +
                      "/key.pem' -out '" + dir + "/cert.pem' -days 2 -subj /CN=" + ip +
                      " -addext subjectAltName=IP:" + ip + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("cannot make a certificate");
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        throw std::runtime_error("pipe");
    m_pid = ::fork();
    if (m_pid == 0)
    {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(in[1]);
        ::close(out[0]);
        std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
        const std::string address = accept + "0";
        ::execlp("openssl", "openssl", "s_server", "-accept", address.c_str(), "-cert", cert.c_str(), "-key",
            key.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_stdin = in[1];
    m_stdout = out[0];
    m_reader = std::thread([this] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_stdout, buf, sizeof buf)) > 0)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_output.append(buf, static_cast<size_t>(n));
        }
    });
    const std::string marker = "ACCEPT " + accept;
    waitFor(
        [this, &marker] {
            std::string text = output();
            auto pos = text.find(marker);
            auto end = text.find('\n', pos);
            if (pos == std::string::npos || end == std::string::npos)
                return false;
            pos += marker.size();
            m_port = static_cast<uint16_t>(std::stoi(text.substr(pos, end - pos)));
            return true;
        },
        std::chrono::seconds(10));
}

TlsPeer::~TlsPeer()
{
    if (m_pid > 0)
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    ::close(m_stdin);
    m_reader.join();
    ::close(m_stdout);
}

std::string TlsPeer::output()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

// ---- log capture ----

LogCapture::LogCapture()
{
    dev::g_logNoColor = true;
    dev::g_logStdout = false;
    if (::pipe(m_pipe) != 0)
        throw std::runtime_error("pipe");
    ::fcntl(m_pipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(m_pipe[0], F_SETPIPE_SZ, 1 << 20);
    m_saved = ::dup(2);
    ::dup2(m_pipe[1], 2);
}

LogCapture::~LogCapture()
{
    text();
    ::dup2(m_saved, 2);
    ::close(m_pipe[1]);
    ::close(m_pipe[0]);
    ::close(m_saved);
}

std::string LogCapture::text()
{
    // Every log line is one write of its own, finished before the logging call
    // returns, so whatever is logged before this call is already in the pipe.
    std::lock_guard<std::mutex> lock(m_mutex);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(m_pipe[0], buf, sizeof buf)) > 0)
    {
        (void)!::write(m_saved, buf, static_cast<size_t>(n));
        m_text.append(buf, static_cast<size_t>(n));
    }
    return m_text;
}

}  // namespace pooltest
