/*
 * Runs an EthStratumClient on a private io_context served by one background thread, and records
 * its connect, disconnect, work and share callbacks under a mutex so the test thread can read
 * them. call() runs code on that thread and blocks until it finishes, post() queues code without
 * waiting, and drain() waits for already queued handlers. The destructor disconnects a client that
 * is still open, waits for the disconnect callback, then stops the io thread and destroys the
 * client only after the join.
 */
#include "vashmore/pool/ClientHarness.h"

#include "vashmore/pool/StratumTestServer.h"

#include <boost/asio/post.hpp>

namespace pooltest
{
// The work guard keeps m_io.run() from returning while no handler is queued. The client is
// configured before the io thread starts, so no callback can race the setup.
ClientHarness::ClientHarness(const std::string& text, int workTimeout, int responseTimeout)
  : uri(std::make_shared<dev::URI>(text)), m_guard(boost::asio::make_work_guard(m_io))
{
    m_client.reset(new EthStratumClient(workTimeout, responseTimeout, m_io));
    m_client->setConnection(uri);
    m_client->setConnectedHandler([this] {
        std::lock_guard<std::mutex> lock(mutex);
        ++connectedCount;
    });
    m_client->setDisconnectedHandler([this] {
        std::lock_guard<std::mutex> lock(mutex);
        ++disconnectedCount;
    });
    m_client->setWorkHandler([this](const dev::eth::WorkPackage& wp) {
        std::lock_guard<std::mutex> lock(mutex);
        works.push_back(wp);
    });
    m_client->setAcceptedHandler([this](const int64_t& ms, const unsigned& miner, bool stale) {
        std::lock_guard<std::mutex> lock(mutex);
        shares.push_back({true, ms, miner, stale});
    });
    m_client->setRejectedHandler([this](const int64_t& ms, const unsigned& miner) {
        std::lock_guard<std::mutex> lock(mutex);
        shares.push_back({false, ms, miner, false});
    });
    m_thread = std::thread([this] { m_io.run(); });
}

ClientHarness::~ClientHarness()
{
    bool open = false;
    if (m_client)
        call([&](EthStratumClient& c) {
        open = c.isConnected() || c.isPendingState();
        // No dialect fall-back while the test winds down.
        uri->MarkUnrecoverable();
        if (open)
            c.disconnect();
    });
    if (open)
        waitFor([this] { return disconnected() > 0; }, std::chrono::seconds(5));
    m_io.stop();
    m_thread.join();
    // The client is destroyed only after the io thread has joined, so no handler can still reach
    // it.
    m_client.reset();
}

void ClientHarness::destroyClient()
{
    m_client.reset();
    // Lets handlers queued around the client's teardown run before the test continues.
    drain();
}

void ClientHarness::connectWithManualTick()
{
    call([](EthStratumClient& c) {
        // One day in milliseconds (86400000), so the client's own work loop never fires during a
        // test and time moves only through tickAfter.
        c.setWorkLoopInterval(24 * 3600 * 1000);
        c.connect();
    });
}

void ClientHarness::tickAfter(std::chrono::milliseconds later)
{
    // Ticks with a time shifted into the future, so timeouts can be tested without waiting for
    // them.
    call([later](EthStratumClient& c) { c.tick(std::chrono::steady_clock::now() + later); });
    drain();
}

void ClientHarness::drain()
{
    // Three rounds, so that handlers posted by handlers, up to three levels deep, have run by the
    // time the last marker fires.
    for (int i = 0; i < 3; ++i)
    {
        std::promise<void> done;
        boost::asio::post(m_io, [&] { done.set_value(); });
        done.get_future().wait();
    }
}

// Blocks until f has run. The promise and f stay valid because the caller waits. It must not be
// called from the io thread itself, which would wait on its own queue.
void ClientHarness::call(const std::function<void(EthStratumClient&)>& f)
{
    std::promise<void> done;
    boost::asio::post(m_io, [&] {
        f(*m_client);
        done.set_value();
    });
    done.get_future().wait();
}

void ClientHarness::post(std::function<void(EthStratumClient&)> f)
{
    // f is moved into the handler because the caller does not wait for it to run.
    boost::asio::post(m_io, [this, f = std::move(f)] { f(*m_client); });
}

int ClientHarness::connected()
{
    // The counters and lists are written by handlers on the io thread, so each read takes the same
    // mutex.
    std::lock_guard<std::mutex> lock(mutex);
    return connectedCount;
}

int ClientHarness::disconnected()
{
    std::lock_guard<std::mutex> lock(mutex);
    return disconnectedCount;
}

size_t ClientHarness::workCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return works.size();
}

dev::eth::WorkPackage ClientHarness::lastWork()
{
    std::lock_guard<std::mutex> lock(mutex);
    // With no work received yet, the result is a default package, whose work tests false.
    return works.empty() ? dev::eth::WorkPackage() : works.back();
}

std::vector<ShareEvent> ClientHarness::shareEvents()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so the caller can inspect it while new events arrive.
    return shares;
}

}  // namespace pooltest
