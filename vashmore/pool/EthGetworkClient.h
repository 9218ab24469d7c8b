#pragma once
// The pool client of the getwork schemes: JSON-RPC over HTTP/1.0, one
// connection per request (connect, POST, read until the server closes). It
// polls "eth_getWork" every pollIntervalMs after a reply, sends solutions with
// "eth_submitWork" and the hash rate with "eth_submitHashrate", and gives up an
// address that brings no new work for workTimeoutSec seconds. A node's answer
// is bounded: one larger than kMaxAnswerBytes (a real one is a few hundred
// bytes), or not complete within kAnswerTimeout of the request being sent, is
// dropped with a warning line and the client disconnects (the pool manager
// then reconnects, backing off when that repeats). A message that is an array,
// or has a member other than "id", "jsonrpc", "result" and "error", is
// refused with a warning line before any of it is built. All completions run
// on the client's strand.

#include "vashmore/pool/PoolClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/lockfree/queue.hpp>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace dev
{
namespace eth
{
namespace getwork_detail
{
// Checks one JSON text, without building it, for what a node's answer may
// not be: an array, or an object with a member other than id, jsonrpc,
// result and error. Returns why it is refused ("it is an array", "it has the
// member \"x\"", the name printable and cut to 32 bytes), or empty. A text
// it cannot follow is left to the JSON reader: empty.
std::string refusedShape(std::string_view text);
}  // namespace getwork_detail

class EthGetworkClient : public PoolClient
{
public:
    EthGetworkClient(int workTimeoutSec, unsigned pollIntervalMs, boost::asio::io_context& io);
    ~EthGetworkClient() override;

    void connect() override;
    void disconnect() override;

    static constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
    static constexpr std::chrono::seconds kAnswerTimeout{15};
    // Replaces both bounds for the client's life (tests use small ones).
    void setAnswerLimits(std::size_t maxBytes, std::chrono::milliseconds timeout)
    {
        m_maxAnswerBytes = maxBytes;
        m_answerTimeout = timeout;
    }
    void submitHashrate(const uint64_t& rate, const std::string& id) override;
    void submitSolution(const Solution& solution) override;

private:
    // The fuzz target stands in for the connect: it hands over a connected
    // local socket for each request.
    friend class GetworkFuzzAccess;

    void send(const std::string& text);
    void send(const Json::Value& request);
    void begin_connect();
    void handle_connect(const boost::system::error_code& ec);
    void handle_write(const boost::system::error_code& ec);
    void read_more();
    void handle_read_some(const boost::system::error_code& ec, std::size_t bytes);
    void answer_timer_elapsed(const boost::system::error_code& ec, unsigned exchange);
    void handle_read(const boost::system::error_code& ec);
    void processResponse(const Json::Value& response);
    void armPoll(unsigned ms);
    void getwork_timer_elapsed(const boost::system::error_code& ec);
    void dropQueue();
    std::string hostPort() const;

    unsigned m_pollIntervalMs;
    WorkPackage m_current;
    bool m_connecting = false;
    std::atomic<bool> m_txPending{false};
    boost::lockfree::queue<std::string*> m_txQueue{64};
    boost::asio::io_context::strand m_strand;
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::ip::tcp::resolver m_resolver;
    std::deque<boost::asio::ip::tcp::endpoint> m_endpoints;
    boost::asio::streambuf m_requestBuffer;
    boost::asio::streambuf m_responseBuffer;
    Json::StreamWriterBuilder m_writer;
    std::string m_getWorkRequest;
    Json::Value m_pendingRequest;
    std::chrono::steady_clock::time_point m_pendingTime;
    boost::asio::steady_timer m_pollTimer;
    boost::asio::steady_timer m_answerTimer;
    std::size_t m_maxAnswerBytes = kMaxAnswerBytes;
    std::chrono::steady_clock::duration m_answerTimeout = kAnswerTimeout;
    unsigned m_exchange = 0;  // counts the requests written; names the answer being read
    bool m_reading = false;
    bool m_pollArmed = false;
    int m_workTimeoutSec;
    std::chrono::steady_clock::time_point m_lastWorkTime;
    unsigned m_maxSolutionId = 0;
};

}  // namespace eth
}  // namespace dev
