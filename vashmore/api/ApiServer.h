#pragma once
// Monitoring interface, the transport: one TCP listener on g_io_service. Each
// accepted ApiConnection hands what it reads to its ApiSession and writes back
// what the session answers, closing when the session says so. All handlers of
// the server and its connections run on the I/O thread, serialised by the
// server's one strand. Errors: start throws for an address that is no IP
// address; every other failure (listener, accept, socket) is logged and ends
// the listener or the one connection.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "vashmore/api/ApiSession.h"

namespace dev
{
namespace eth
{
class ApiConnection : public std::enable_shared_from_this<ApiConnection>
{
public:
    using Strand = boost::asio::io_context::strand;

    ApiConnection(Strand& strand, int id, bool readOnly, std::string password);
    ~ApiConnection();

    void start();
    void disconnect();
    int getId() const { return m_connectionId; }
    boost::asio::ip::tcp::socket& socket() { return m_socket; }

    std::function<void(int)> onDisconnected;

private:
    void recvSocketData();
    void onRecvSocketDataCompleted(const boost::system::error_code& ec, std::size_t bytes);
    void sendSocketData(const std::string& text, bool disconnect);
    void beginWrite();
    void onSendSocketDataCompleted(const boost::system::error_code& ec, bool disconnect);

    int m_connectionId;
    boost::asio::ip::tcp::socket m_socket;
    Strand& m_io_strand;
    std::string m_sendBuffer;
    bool m_writing = false;
    bool m_disconnectAfterWrite = false;     // set for bytes queued with disconnect-after
    bool m_writeCarriesDisconnect = false;   // the write in flight carries such bytes
    boost::asio::streambuf m_recvBuffer;
    ApiSession m_session;
};

class ApiServer
{
public:
    // port < 0: read-only on |port|; 0: no listener.
    ApiServer(std::string address, int port, std::string password);
    ~ApiServer();

    // Throws when the address is no IP address; logs and stays stopped when
    // the listener cannot be opened.
    void start();
    // As start, but on an ephemeral port chosen by the system (tests).
    void startOnAnyPort();
    void stop();
    bool isRunning() const { return m_running; }
    // The port actually bound (useful when 0 was given to the listener).
    unsigned short boundPort() const { return m_boundPort; }
    bool isReadOnly() const { return m_readonly; }

private:
    void listen(uint16_t port);
    void begin_accept();
    void handle_accept(std::shared_ptr<ApiConnection> session, const boost::system::error_code& ec);

    int m_lastSessionId = 0;
    std::thread m_workThread;
    std::atomic<bool> m_readonly{false};
    std::string m_password;
    std::atomic<bool> m_running{false};
    std::string m_address;
    uint16_t m_portnumber = 0;
    uint16_t m_boundPort = 0;
    boost::asio::ip::tcp::acceptor m_acceptor;
    // Failed accepts wait before the next try, doubling from 50 ms to 5 s.
    static constexpr std::chrono::milliseconds kMinAcceptBackoff{50};
    static constexpr std::chrono::milliseconds kMaxAcceptBackoff{5000};
    boost::asio::steady_timer m_acceptRetry;
    std::chrono::milliseconds m_acceptBackoff = kMinAcceptBackoff;
    ApiConnection::Strand m_io_strand;
    std::list<std::shared_ptr<ApiConnection>> m_sessions;
    // Set by the last run of the accept loop once stop has cleared m_running.
    std::promise<void> m_acceptLoopEnded;
    bool m_acceptLoopEndSignalled = false;
};

}  // namespace eth
}  // namespace dev
