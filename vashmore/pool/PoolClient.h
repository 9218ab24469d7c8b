#pragma once
// The connection to one pool, whatever its protocol. The pool manager installs
// the five handlers, hands over the URI with setConnection and calls connect();
// the client reports back only through the handlers (an empty one is skipped).
// Session is the protocol state of one usable connection: it exists from the
// moment the pool confirms the protocol until the disconnection.

#include "vashmore/libdevcore/FixedHash.h"
#include "vashmore/mining/MinerTypes.h"
#include "vashmore/pool/URI.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace dev
{
namespace eth
{
struct Session
{
    bool subscribed = false;
    bool authorized = false;
    uint64_t extraNonce = 0;
    unsigned extraNonceSize = 0;  // hex digits of the pool's extra nonce
    h256 nextBoundary = h256(std::string("0x00000000ffff0000000000000000000000000000000000000000000000000000"));
    bool miningSetReceived = false;
    int timeout = 30;  // seconds, as the pool announced it
    std::string sessionId;
    std::string workerId;
    std::string algo = "ethash";
    int epoch = 0;
    std::chrono::steady_clock::time_point lastTxTime = std::chrono::steady_clock::now();
};

// "address:port", IPv6 addresses in square brackets.
std::string endpointText(const boost::asio::ip::tcp::endpoint& ep);

class PoolClient
{
public:
    using Accepted = std::function<void(const int64_t&, const unsigned&, bool)>;
    using Rejected = std::function<void(const int64_t&, const unsigned&)>;
    using Disconnected = std::function<void()>;
    using Connected = std::function<void()>;
    using Work = std::function<void(const WorkPackage&)>;

    PoolClient() = default;
    virtual ~PoolClient() = default;
    PoolClient(const PoolClient&) = delete;
    PoolClient& operator=(const PoolClient&) = delete;

    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual void submitHashrate(const uint64_t& rate, const std::string& id) = 0;
    virtual void submitSolution(const Solution& solution) = 0;
    virtual bool isConnected() { return m_connected; }
    virtual bool isPendingState() { return false; }
    virtual bool isSubscribed() { return m_session && m_session->subscribed; }
    virtual bool isAuthorized() { return m_session && m_session->authorized; }
    // " [address:port]" while connected, else empty.
    virtual std::string ActiveEndPoint();

    void setConnection(std::shared_ptr<URI> uri) { m_conn = std::move(uri); }
    const std::shared_ptr<URI>& connection() const { return m_conn; }

    void setConnectedHandler(Connected handler) { m_onConnected = std::move(handler); }
    void setDisconnectedHandler(Disconnected handler) { m_onDisconnected = std::move(handler); }
    void setWorkHandler(Work handler) { m_onWorkReceived = std::move(handler); }
    void setAcceptedHandler(Accepted handler) { m_onSolutionAccepted = std::move(handler); }
    void setRejectedHandler(Rejected handler) { m_onSolutionRejected = std::move(handler); }

protected:
    // A completion handler run on strand that does nothing once the client is
    // retired: a socket or timer cancelled by the client's destruction completes
    // later, on the I/O thread. The handler holds the client's life lock while
    // it runs, so retire() on another thread waits for a running handler.
    template <class Strand, class F>
    auto guarded(Strand& strand, F f) const
    {
        std::shared_ptr<Life> life = m_life;
        return boost::asio::bind_executor(strand, [life, f](auto&&... args) {
            std::lock_guard<std::recursive_mutex> hold(life->lock);
            if (!life->alive)
                return;
            f(std::forward<decltype(args)>(args)...);
        });
    }

    // Called first in the destructor of every client: from then on guarded
    // handlers do nothing. Waits for a guarded handler running on another
    // thread; from inside a handler of this client it returns at once.
    void retire()
    {
        std::lock_guard<std::recursive_mutex> hold(m_life->lock);
        m_life->alive = false;
    }

    std::unique_ptr<Session> m_session;
    std::atomic<bool> m_connected{false};
    boost::asio::ip::tcp::endpoint m_endpoint{boost::asio::ip::address_v4::any(), 0};
    std::shared_ptr<URI> m_conn;

    Accepted m_onSolutionAccepted;
    Rejected m_onSolutionRejected;
    Disconnected m_onDisconnected;
    Connected m_onConnected;
    Work m_onWorkReceived;

private:
    struct Life
    {
        std::recursive_mutex lock;
        bool alive = true;
    };
    std::shared_ptr<Life> m_life = std::make_shared<Life>();  // outlives the client in pending handlers
};

}  // namespace eth
}  // namespace dev
