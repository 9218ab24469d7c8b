#pragma once
// Runs one EthStratumClient on its own I/O thread, as the program does, and
// records the five events.

#include "vashmore/pool/EthStratumClient.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pooltest
{
struct ShareEvent
{
    bool accepted;
    int64_t delayMs;
    unsigned miner;
    bool stale;
};

class ClientHarness
{
public:
    ClientHarness(const std::string& uri, int workTimeout = 180, int responseTimeout = 2);
    ~ClientHarness();

    // Runs f on the I/O thread and waits for it.
    void call(const std::function<void(EthStratumClient&)>& f);
    // Queues f on the I/O thread and returns at once.
    void post(std::function<void(EthStratumClient&)> f);
    void connect() { call([](EthStratumClient& c) { c.connect(); }); }
    // Connects with the client's own tick parked: tickAfter drives it.
    void connectWithManualTick();
    // The client's tick as at now + later, then drain().
    void tickAfter(std::chrono::milliseconds later);
    // Destroys the client on the calling thread while the I/O thread goes on,
    // then waits until the I/O thread has run what was queued meanwhile.
    void destroyClient();
    // Waits until the I/O thread has run what was queued on it so far, and
    // what those handlers queued in turn: an event the client had already
    // set off has reached the counters.
    void drain();

    std::shared_ptr<dev::URI> uri;
    std::mutex mutex;
    int connectedCount = 0;
    int disconnectedCount = 0;
    std::vector<dev::eth::WorkPackage> works;
    std::vector<ShareEvent> shares;

    int connected();
    int disconnected();
    size_t workCount();
    dev::eth::WorkPackage lastWork();
    std::vector<ShareEvent> shareEvents();

private:
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;
    std::unique_ptr<EthStratumClient> m_client;
    std::thread m_thread;
};

}  // namespace pooltest
