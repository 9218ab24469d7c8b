#pragma once
// The pool client of the getwork schemes: JSON-RPC over HTTP/1.0, one
// connection per request (connect, POST, read until the server closes). It
// polls "eth_getWork" every pollIntervalMs after a reply, sends solutions with
// "eth_submitWork" and the hash rate with "eth_submitHashrate", and gives up an
// address that brings no new work for workTimeoutSec seconds. All completions
// run on the client's strand.

#include "vashmore/pool/PoolClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/lockfree/queue.hpp>
#include <json/json.h>

#include <atomic>
#include <deque>
#include <string>

namespace dev
{
namespace eth
{
class EthGetworkClient : public PoolClient
{
public:
    EthGetworkClient(int workTimeoutSec, unsigned pollIntervalMs, boost::asio::io_context& io);
    ~EthGetworkClient() override;

    void connect() override;
    void disconnect() override;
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
    bool m_pollArmed = false;
    int m_workTimeoutSec;
    std::chrono::steady_clock::time_point m_lastWorkTime;
    unsigned m_maxSolutionId = 0;
};

}  // namespace eth
}  // namespace dev
