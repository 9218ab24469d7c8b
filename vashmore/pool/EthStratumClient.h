#pragma once
// Errors: none thrown; connection faults are logged and end in a disconnection.
// A line from the pool over LineFramer::kMaxLine is one: it is named ("Line
// from host:port is larger than 65536 bytes, dropped") as soon as the framer
// drops it, nothing after it is read, and the connection closes at once.
//
// Stratum over TCP or TLS in four dialects (0 plain stratum, 1 eth-proxy,
// 2 EthereumStratum/1.0.0, 3 EthereumStratum/2.0.0) with automatic detection:
// an unconfirmed dialect that the pool does not accept falls back to the next
// lower one on the same address; after dialect 0 the URI is unrecoverable.
// This is the connection: resolving, connecting, TLS, framing, writing and
// the timers; what the lines mean is StratumProtocol's and the dialects'.
// Messages are newline-framed compact JSON (keys in ascending order). Every
// handler runs on the client's strand; a one-second tick times answers,
// sends the dialect-3 keep-alive and gives up on silent pools.
// The client may be destroyed with operations outstanding: they hold what
// they read and write, and their handlers do nothing once it is gone.

#include "vashmore/libdevcore/LineFramer.h"
#include "vashmore/pool/PoolClient.h"
#include "vashmore/pool/StratumDialect.h"
#include "vashmore/pool/StratumProtocol.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/lockfree/queue.hpp>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>


class EthStratumClient : public dev::eth::PoolClient, private dev::eth::StratumLink
{
public:
    EthStratumClient(int workTimeout, int responseTimeout, boost::asio::io_context& io);
    ~EthStratumClient() override;

    void connect() override;
    void disconnect() override;
    void submitHashrate(const uint64_t& rate, const std::string& id) override;
    void submitSolution(const dev::eth::Solution& solution) override;
    bool isConnected() override { return m_connected && !isPendingState(); }
    bool isPendingState() override { return m_connecting || m_disconnecting; }

    // The error member of a pool message as one text.
    static std::string processError(const Json::Value& response)
    {
        return dev::eth::StratumProtocol::processError(response);
    }

    // The periodic checks as at now: answer and no-new-work time-outs, the
    // dialect's keep-alive. A timer calls it every setWorkLoopInterval ms
    // (1000 by default); tests lengthen that and call it with later times.
    // On the client's strand (or its I/O thread when that is the only one).
    void tick(std::chrono::steady_clock::time_point now);
    // Period of the tick, from the next connect().
    void setWorkLoopInterval(int ms) { m_workLoopInterval = ms; }

private:
    void init_socket();
    void resolve_handler(const boost::system::error_code& ec, boost::asio::ip::tcp::resolver::results_type results);
    void start_connect();
    void connect_handler(const boost::system::error_code& ec);
    void disconnect_finalize();
    // Ends the cycle: pleas cleared, tick parked, handleDisconnected.
    void finish_disconnect();
    void onSSLShutdownCompleted(const boost::system::error_code& ec);

    // What the protocol asks of the connection.
    void send(const Json::Value& request) override;
    void requestDisconnect() override;
    void expectAnswer() override { enqueue_response_plea(); }
    int64_t answerArrived() override { return dequeue_response_plea(); }
    void sessionStarted() override;
    void solutionAccepted(int64_t delayMs, unsigned miner, bool stale) override;
    void solutionRejected(int64_t delayMs, unsigned miner, const std::string& reason) override;

    void sendSocketData();
    void onSendSocketDataCompleted(const boost::system::error_code& ec);
    void recvSocketData();
    void onRecvSocketDataCompleted(const boost::system::error_code& ec, std::size_t bytes);
    void dropQueuedTexts();

    void enqueue_response_plea();
    int64_t dequeue_response_plea();
    void clear_response_pleas();
    void armWorkLoop();
    void parkWorkLoop();
    void workloop_timer_elapsed(const boost::system::error_code& ec);

    // What an outstanding read, write or TLS shutdown refers to; its handler
    // holds this so that none of it is freed with the client before it ends.
    struct Transport
    {
        std::shared_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> secure;
        std::shared_ptr<boost::asio::ip::tcp::socket> plain;
        std::shared_ptr<boost::asio::streambuf> buffer;
    };
    Transport transport(std::shared_ptr<boost::asio::streambuf> buffer) const;

    template <class F>
    auto onStrand(F f);
    template <class F>
    void post(F f);

    std::atomic<bool> m_disconnecting{false};
    std::atomic<bool> m_connecting{false};
    bool m_fallbackPending = false;  // a dialect fall-back attempt is posted
    int m_workTimeout;
    int m_responseTimeout;
    int m_workLoopInterval = 1000;
    boost::asio::io_context& m_io;
    boost::asio::io_context::strand m_strand;
    boost::asio::ip::tcp::socket* m_socket = nullptr;
    dev::LineFramer m_framer;
    std::shared_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> m_secureSocket;
    std::shared_ptr<boost::asio::ip::tcp::socket> m_plainSocket;
    std::shared_ptr<boost::asio::streambuf> m_sendBuffer = std::make_shared<boost::asio::streambuf>();
    std::shared_ptr<boost::asio::streambuf> m_recvBuffer = std::make_shared<boost::asio::streambuf>();
    Json::StreamWriterBuilder m_jsonWriter;
    boost::asio::steady_timer m_workLoopTimer;
    std::atomic<int> m_pleaCount{0};
    std::chrono::steady_clock::time_point m_oldestPleaTime;
    boost::lockfree::queue<int64_t> m_pleaQueue{64};
    std::atomic<bool> m_txPending{false};
    boost::lockfree::queue<std::string*> m_txQueue{64};
    boost::asio::ip::tcp::resolver m_resolver;
    std::deque<boost::asio::ip::tcp::endpoint> m_endpoints;
    dev::eth::StratumProtocol m_protocol{*this, m_conn, m_session};
};
