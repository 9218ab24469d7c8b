#pragma once
// Monitoring interface: one TCP listener on g_io_service. Each accepted
// ApiConnection serves either newline-framed JSON-RPC 2.0 requests or one
// HTTP GET of the status page, then closes. All handlers of the server and its
// connections run on the I/O thread, serialised by the server's one strand.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <json/json.h>

#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/libdevcore/LineFramer.h"
#include "vashmore/mining/MinerTypes.h"

namespace dev
{
std::string toString(int64_t value);
// Lower-case hex, zero-filled to at least width digits, "0x" in front on request.
std::string toHex(uint32_t value, HexPrefix prefix, int width);

namespace eth
{
class Miner;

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

    // Fills reply (a null value on entry) for one parsed request; throws on
    // errors of the JSON library, the farm or the pool manager.
    void processRequest(Json::Value& request, Json::Value& reply);

    Json::Value getMinerStat1();
    Json::Value getMinerStatDetail();
    Json::Value getMinerStatDetailPerMiner(const TelemetryType& t, std::shared_ptr<Miner> miner);
    std::string getHttpMinerStatDetail();

private:
    void recvSocketData();
    void onRecvSocketDataCompleted(const boost::system::error_code& ec, std::size_t bytes);
    void sendSocketData(const Json::Value& value, bool disconnect = false);
    void sendSocketData(const std::string& text, bool disconnect = false);
    void beginWrite();
    void onSendSocketDataCompleted(const boost::system::error_code& ec, bool disconnect);
    void handleLine(const std::string& line);

    int m_connectionId;
    boost::asio::ip::tcp::socket m_socket;
    Strand& m_io_strand;
    std::string m_sendBuffer;
    bool m_writing = false;
    bool m_disconnectAfterWrite = false;     // set for bytes queued with disconnect-after
    bool m_writeCarriesDisconnect = false;   // the write in flight carries such bytes
    boost::asio::streambuf m_recvBuffer;
    Json::StreamWriterBuilder m_jSwBuilder;
    LineFramer m_framer;
    unsigned long long m_pathScanAt = 0;  // head position the path scan belongs to
    size_t m_pathScanEnd = 0;
    bool m_readonly;
    std::string m_password;
    bool m_is_authenticated;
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
