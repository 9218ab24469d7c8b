/*
 * Runs the pool side of mining. It keeps the ordered list of pool URIs, builds a client of the
 * matching family for the active one, and reacts to that client's handlers. Client work runs on
 * m_io_strand: start() posts rotateConnect, the connected handler starts mining and timers, and
 * the disconnected handler pauses the farm and posts rotateConnect again. Pool switches, the
 * failover timeout and lost connections therefore all go through disconnect, then the handler,
 * then rotateConnect. m_asyncPending is held from a requested switch until a connection comes up,
 * and list edits are refused meanwhile. stop() blocks until the I/O thread has acted.
 */
#include "vashmore/pool/PoolManager.h"

#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/libdevcore/EventLoop.h"
#include "vashmore/libdevcore/Log.h"
#include "vashmore/mining/Ethash.h"
#include "vashmore/mining/Farm.h"
#include "vashmore/pool/EthGetworkClient.h"
#include "vashmore/pool/EthStratumClient.h"
#include "vashmore/pool/SimulateClient.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <future>
#include <limits>
#include <strings.h>
#include <thread>

namespace dev
{
namespace eth
{
// Points to the most recently constructed manager, and is cleared only by that same manager.
std::atomic<PoolManager*> PoolManager::m_this{nullptr};

namespace
{
// May be null. Callers check it, except inside the restart callback.
Farm* farm()
{
    return Farm::m_this;
}
}  // namespace

unsigned retryBackoffSeconds(unsigned failures)
{
    // No pause for fewer than two fruitless sessions, then doubling: 2→1, 3→2, 4→4, 5→8, 6→16, and
    // 7 or more is capped at 30. The cap also keeps the shift small.
    if (failures < 2)
        return 0;
    return failures - 2 >= 5 ? 30 : 1u << (failures - 2);
}

PoolManager::PoolManager(PoolSettings settings) : PoolManager(std::move(settings), g_io_service) {}

PoolManager::PoolManager(PoolSettings settings, boost::asio::io_context& io)
  : m_settings(std::move(settings)),
    m_io(io),
    m_io_strand(io),
    m_failovertimer(io),
    m_submithrtimer(io),
    m_reconnecttimer(io)
{
    m_this = this;
    if (Farm* f = farm())
    {
        f->onMinerRestart([] {
            NoteLog() << "Restart miners...";
            Farm* fm = farm();
            if (fm->isMining())
            {
                NoteLog() << "Shutting down miners...";
                fm->stop();
            }
            NoteLog() << "Spinning up miners...";
            fm->start();
        });
        // A solution found while no client is connected is dropped and logged, never queued.
        f->onSolutionFound([this](const Solution& sol) {
            if (m_client && m_client->isConnected())
                m_client->submitSolution(sol);
            else
                NoteLog() << "\x1b[33mSolution 0x" << toHex(sol.nonce, HexPrefix::DontAdd, 16)
                          << " wasted. Waiting for connection...";
        });
    }
}

PoolManager::~PoolManager()
{
    // A manager still running has handlers and timers under way that use its
    // members: it stops first (on the I/O thread, as stop() does).
    stop();
    // The client first: its handlers use the other members until it is gone.
    m_client.reset();
    // A newer manager may have replaced the pointer, and that one is left alone.
    if (m_this == this)
        m_this = nullptr;
}

void PoolManager::start()
{
    m_running = true;
    // Held until the connected handler clears it, so list edits wait for the first connection.
    m_asyncPending = true;
    ++m_connectionSwitches;
    boost::asio::post(m_io_strand, [this] { rotateConnect(); });
}

void PoolManager::stopFarm()
{
    // Only the end of the pool side stops the farm here: a miner inside a
    // long device call is not waited for.
    Farm* f = farm();
    if (f && f->isMining())
    {
        NoteLog() << "Shutting down miners...";
        f->stopForExit();
    }
}

void PoolManager::stop()
{
    if (!m_running)
        return;
    m_asyncPending = true;
    m_stopping = true;

    // The client pointer belongs to the I/O thread: decide there whether a
    // connection has to be closed first. When no thread runs the loop any more,
    // decide here; the flag keeps the posted copy from acting a second time.
    auto decided = std::make_shared<std::promise<bool>>();
    // Both the posted copy and the inline fallback may run, and only the first one acts.
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto decide = [this, decided, once] {
        if (once->exchange(true))
            return;
        // A client still connecting or disconnecting has operations under way
        // too: it is closed and waited for like a connected one.
        const bool connected = m_client && (m_client->isConnected() || m_client->isPendingState());
        if (connected)
            m_client->disconnect();
        else
        {
            // Cancelled timers complete with an error code, and their handlers return without
            // rearming.
            m_failovertimer.cancel();
            m_submithrtimer.cancel();
            m_reconnecttimer.cancel();
        }
        decided->set_value(connected);
    };
    boost::asio::post(m_io_strand, decide);
    auto answer = decided->get_future();
    // Polls every 100 ms. If the loop has stopped, no posted handler will ever run, so the
    // decision is made inline.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (m_io.stopped())
            decide();

    // A client was closed: the disconnected handler in stopping mode stops the farm and clears
    // m_running, and this waits for that.
    if (answer.get())
    {
        // The disconnected handler clears running once the client has closed.
        while (m_running && !m_io.stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The client's last handlers have run; destroy it on the I/O thread.
        auto done = std::make_shared<std::promise<void>>();
        boost::asio::post(m_io_strand, [this, done] {
            m_client.reset();
            done->set_value();
        });
        auto destroyed = done->get_future();
        while (destroyed.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            if (m_io.stopped())
            {
                // Fallback destruction when the loop stopped before the posted reset could run.
                m_client.reset();
                break;
            }
        m_running = false;
    }
    else
        stopFarm();
}

void PoolManager::addConnection(const std::string& text)
{
    std::shared_ptr<URI> uri;
    // Parse returns an empty text on success and a description of the problem otherwise.
    const std::string problem = URI::Parse(text, uri);
    if (!problem.empty())
        throw std::runtime_error(problem);
    m_settings.pools.push_back(std::move(uri));
}

void PoolManager::addConnection(std::shared_ptr<URI> uri)
{
    m_settings.pools.push_back(std::move(uri));
}

void PoolManager::removeConnection(unsigned index)
{
    // Refused while a switch or connect is under way, because rotateConnect relies on the index.
    if (m_asyncPending)
        throw std::runtime_error("Outstanding operations. Retry ...");
    if (index >= m_settings.pools.size())
        throw std::runtime_error("Index out-of bounds.");
    if (index == m_activeConnectionIdx)
        throw std::runtime_error("Can't remove active connection");
    m_settings.pools.erase(m_settings.pools.begin() + index);
    // Keeps the same URI active. For example, with active index 2, removing index 0 makes the
    // active index 1.
    if (index < m_activeConnectionIdx)
        --m_activeConnectionIdx;
}

void PoolManager::setActiveConnection(unsigned index)
{
    if (index >= m_settings.pools.size())
        throw std::runtime_error("Index out-of bounds.");
    setActiveConnectionCommon(index);
}

void PoolManager::setActiveConnection(const std::string& text)
{
    // Case-insensitive match against each pool's full URI text.
    for (size_t i = 0; i < m_settings.pools.size(); ++i)
        if (strcasecmp(m_settings.pools[i]->Text().c_str(), text.c_str()) == 0)
        {
            setActiveConnectionCommon(static_cast<unsigned>(i));
            return;
        }
    throw std::runtime_error("Not found.");
}

void PoolManager::setActiveConnectionCommon(unsigned index)
{
    bool expected = false;
    // Atomically claims m_asyncPending, so two switches cannot overlap. Choosing the active pool
    // releases it at once.
    if (!m_asyncPending.compare_exchange_strong(expected, true))
        throw std::runtime_error("Outstanding operations. Retry ...");
    if (index == m_activeConnectionIdx)
    {
        m_asyncPending = false;
        return;
    }
    ++m_connectionSwitches;
    m_activeConnectionIdx = index;
    m_connectionAttempts = 0;
    // The disconnected handler posts rotateConnect, which connects to the new index with a fresh
    // attempt count.
    if (m_client)
        m_client->disconnect();
}

std::shared_ptr<URI> PoolManager::getActiveConnection()
{
    if (m_activeConnectionIdx < m_settings.pools.size())
        return m_settings.pools[m_activeConnectionIdx];
    return nullptr;
}

Json::Value PoolManager::getConnectionsJson()
{
    // Appending turns the null value into an array, so an empty pool list yields null rather than
    // [].
    Json::Value list(Json::nullValue);
    for (size_t i = 0; i < m_settings.pools.size(); ++i)
    {
        Json::Value entry;
        entry["index"] = static_cast<Json::UInt>(i);
        entry["active"] = i == m_activeConnectionIdx;
        entry["uri"] = m_settings.pools[i]->Text();
        list.append(entry);
    }
    return list;
}

double PoolManager::getCurrentDifficulty()
{
    // A zero boundary gives 0 instead of an undefined difficulty.
    if (!m_currentWork || !m_currentWork.boundary)
        return 0.0;
    return getHashesToTarget(m_currentWork.boundary.hex(HexPrefix::Add));
}

void PoolManager::showMiningAt()
{
    if (!m_currentWork)
        return;
    NoteLog() << "Epoch : \x1b[97m" << std::to_string(m_currentWork.epoch) << "\x1b[0m Difficulty : \x1b[97m"
              << getFormattedHashes(getCurrentDifficulty(), ScaleSuffix::Add, 2) << "\x1b[0m";
}

void PoolManager::exitProgram(const char* message)
{
    NoteLog() << message;
    stopFarm();
    m_running = false;
    m_gaveUp = true;
    // SIGTERM ends the process through its signal handling. m_gaveUp records that the manager gave
    // up.
    std::raise(SIGTERM);
}

void PoolManager::rotateConnect()
{
    // A connected client is kept, so a stray repost does not tear down a working session.
    if (m_client && m_client->isConnected())
        return;
    auto& pools = m_settings.pools;
    if (m_activeConnectionIdx >= pools.size())
        m_activeConnectionIdx = 0;
    if (pools.empty())
        return exitProgram("No more connections to try. Exiting...");

    if (pools[m_activeConnectionIdx]->IsUnrecoverable())
    {
        // After erasing, the same index names the next pool. For example, erasing the last of
        // three pools at index 2 wraps the index to 0.
        pools.erase(pools.begin() + m_activeConnectionIdx);
        m_connectionAttempts = 0;
        if (m_activeConnectionIdx >= pools.size())
            m_activeConnectionIdx = 0;
        ++m_connectionSwitches;
        if (pools.empty())
            return exitProgram("No more connections to try. Exiting...");
    }
    else if (m_connectionAttempts >= m_settings.farmRetries)
    {
        if (pools.size() > 1)
        {
            m_connectionAttempts = 0;
            m_activeConnectionIdx = (m_activeConnectionIdx + 1) % pools.size();
            ++m_connectionSwitches;
        }
        else
        {
            pools.erase(pools.begin() + m_activeConnectionIdx);
            return exitProgram("No more connections to try. Exiting...");
        }
    }

    auto uri = pools[m_activeConnectionIdx];
    // A pool whose host is "exit" acts as a failover entry that ends the program.
    if (uri->Host() == "exit")
        return exitProgram("'exit' failover just got hit. Exiting...");

    // The old client is destroyed before its replacement is built.
    m_client.reset();
    switch (uri->Family())
    {
    case ProtocolFamily::STRATUM:
        m_client.reset(new EthStratumClient(
            static_cast<int>(m_settings.workTimeout), static_cast<int>(m_settings.responseTimeout), m_io));
        break;
    case ProtocolFamily::GETWORK:
        m_client.reset(new EthGetworkClient(static_cast<int>(m_settings.workTimeout), m_settings.farmRecheck, m_io));
        break;
    case ProtocolFamily::SIMULATION:
        m_client.reset(new SimulateClient(m_settings.benchmarkBlock));
        break;
    default:
        // A text without "://" has no scheme and no family.
        uri->MarkUnrecoverable();
        boost::asio::post(m_io_strand, [this] { rotateConnect(); });
        return;
    }
    setClientHandlers();

    // Counts the attempt before connecting. The connected handler resets the count to 0.
    ++m_connectionAttempts;
    m_selectedHost = uri->Host() + ":" + std::to_string(uri->Port());
    m_client->setConnection(uri);
    uri->SetResponds(false);
    NoteLog() << "Selected pool " << m_selectedHost;

    // A pool that drops the connection right after it came up gets the same
    // pause as one that refuses it, and a longer one when that repeats
    // without work in between.
    const bool dropped = !m_dropped.expired() && m_dropped.lock() == uri;
    m_dropped.reset();
    // The first attempt on a pool connects immediately, and later ones wait retryDelay. For a
    // dropped pool the backoff can lengthen this. For example, retryDelay 0 with 4 fruitless
    // sessions gives 4 seconds.
    unsigned delay = m_connectionAttempts <= 1 && !dropped ? 0 : m_settings.retryDelay;
    if (dropped)
        delay = std::max(delay, retryBackoffSeconds(m_fruitlessSessions));
    if (delay == 0)
        m_client->connect();
    else
    {
        NoteLog() << "Next connection attempt in " << std::to_string(delay) << " seconds";
        m_reconnecttimer.expires_after(std::chrono::seconds(delay));
        m_reconnecttimer.async_wait(boost::asio::bind_executor(
            m_io_strand, [this](const boost::system::error_code& ec) { reconnecttimer_elapsed(ec); }));
    }
}

void PoolManager::reconnecttimer_elapsed(const boost::system::error_code& ec)
{
    if (ec)
        return;
    // State may have changed during the wait, so it is checked again before connecting.
    if (m_running && m_client && !m_client->isConnected())
        m_client->connect();
}

void PoolManager::setClientHandlers()
{
    m_client->setConnectedHandler([this] {
        auto uri = m_client->connection();
        auto kind = uri->HostNameType();
        std::string endpoint = m_client->ActiveEndPoint();
        // For host names, the resolved endpoint is appended so the log shows where the name led.
        if ((kind == URI::Name || kind == URI::DnsName) && !endpoint.empty())
            m_selectedHost = uri->Host() + endpoint;
        NoteLog() << "Established connection to " << m_selectedHost;
        m_connectionAttempts = 0;
        m_dropped = uri;
        m_sessionUp = true;
        // Stays false until onWork accepts a valid job from this session.
        m_sessionWorked = false;
        m_currentWork.job.clear();
        m_currentWork.header = h256();
        Farm* f = farm();
        // With ergodicity 1, the farm reshuffles on every new connection.
        if (f && f->get_ergodicity() == 1)
            f->shuffle();
        // The failover timer runs only when away from the primary pool and a timeout is set. The
        // wait is m_failoverMinute times failoverTimeout.
        if (m_activeConnectionIdx != 0 && m_settings.failoverTimeout != 0)
        {
            m_failovertimer.expires_after(m_failoverMinute * m_settings.failoverTimeout);
            m_failovertimer.async_wait(boost::asio::bind_executor(
                m_io_strand, [this](const boost::system::error_code& ec) { failovertimer_elapsed(ec); }));
        }
        else
            m_failovertimer.cancel();
        if (f && !f->isMining())
        {
            NoteLog() << "Spinning up miners...";
            f->start();
        }
        else if (f && f->paused())
        {
            NoteLog() << "Resume mining ...";
            f->resume();
        }
        if (m_settings.reportHashrate)
        {
            m_submithrtimer.expires_after(std::chrono::seconds(m_settings.hashrateInterval));
            m_submithrtimer.async_wait(boost::asio::bind_executor(
                m_io_strand, [this](const boost::system::error_code& ec) { submithrtimer_elapsed(ec); }));
        }
        m_asyncPending = false;
    });

    m_client->setDisconnectedHandler([this] {
        NoteLog() << "Disconnected from " << m_selectedHost;
        // A session that came up but never delivered valid work counts toward the backoff. onWork
        // resets the count.
        if (m_sessionUp && !m_sessionWorked)
            ++m_fruitlessSessions;
        m_sessionUp = false;
        m_client->setConnection(nullptr);
        m_currentWork.header = h256();
        m_failovertimer.cancel();
        m_submithrtimer.cancel();
        // Outside stop(), mining pauses and the rotation restarts. During stop(), clearing
        // m_running is the signal stop() waits for.
        if (!m_stopping)
        {
            m_asyncPending = true;
            NoteLog() << "No connection. Suspend mining ...";
            if (Farm* f = farm())
                f->pause();
            boost::asio::post(m_io_strand, [this] { rotateConnect(); });
        }
        else
        {
            stopFarm();
            m_running = false;
        }
    });

    // The simulation client raises its work on a thread of its own.
    m_client->setWorkHandler(
        [this](const WorkPackage& wp) { boost::asio::post(m_io_strand, [this, wp] { onWork(wp); }); });

    m_client->setAcceptedHandler([this](const int64_t& ms, const unsigned& miner, bool stale) {
        NoteLog() << "\x1b[92m**Accepted" << (stale ? " stale" : "") << "\x1b[0m"
                  << padLeft(std::to_string(ms), 4, ' ') << " ms. " << m_selectedHost;
        if (Farm* f = farm())
            f->accountSolution(miner, SolutionAccountingEnum::Accepted);
    });

    m_client->setRejectedHandler([this](const int64_t& ms, const unsigned& miner) {
        WarnLog() << "\x1b[91m**Rejected\x1b[0m" << padLeft(std::to_string(ms), 4, ' ') << " ms. "
                  << m_selectedHost;
        if (Farm* f = farm())
            f->accountSolution(miner, SolutionAccountingEnum::Rejected);
    });
}

void PoolManager::onWork(const WorkPackage& wp)
{
    if (!wp)
        return;
    // A zero target is skipped before it can count as work or reach the farm.
    if (!wp.boundary)
    {
        // No hash is below a zero target, and its difficulty would divide by zero.
        WarnLog() << "Pool sent a job with a zero target. Discarding ...";
        return;
    }
    m_sessionWorked = true;
    m_fruitlessSessions = 0;
    bool newEpoch;
    // An epoch of -1 in the current work always starts a new epoch. EthereumStratum/2.0.0 sends
    // epochs, so it compares numbers, and the other dialects compare seeds.
    if (m_currentWork.epoch == -1)
        newEpoch = true;
    else if (m_client && m_client->connection() && m_client->connection()->StratumMode() == EthereumStratum2)
        newEpoch = wp.epoch != m_currentWork.epoch;
    else
        newEpoch = wp.seed != m_currentWork.seed;
    const bool newDiff = wp.boundary != m_currentWork.boundary;

    const int previousEpoch = m_currentWork.epoch;
    m_currentWork = wp;
    if (!newEpoch)
    {
        // The incoming package may carry no epoch, so the known one is kept.
        m_currentWork.epoch = previousEpoch;
        if (newDiff)
            showMiningAt();
    }
    else
    {
        ++m_epochChanges;
        if (m_currentWork.epoch == -1)
        {
            // The epoch is derived from the block. For example, block 500000 / 30000 gives epoch
            // 16. Without a block, it is looked up from the seed.
            if (m_currentWork.block >= 0)
                m_currentWork.epoch = m_currentWork.block / 30000;
            else
            {
                ethash_hash256 seed;
                std::memcpy(seed.bytes, m_currentWork.seed.data(), sizeof seed.bytes);
                m_currentWork.epoch = ethash::find_epoch_number(seed);
            }
        }
        showMiningAt();
    }

    NoteLog() << "Job: \x1b[97m" << m_currentWork.header.abridged()
              << (m_currentWork.block != -1 ? " block " + std::to_string(m_currentWork.block) : std::string())
              << "\x1b[0m " << m_selectedHost;
    if (Farm* f = farm())
        f->setWork(m_currentWork);
}

void PoolManager::failovertimer_elapsed(const boost::system::error_code& ec)
{
    if (ec || !m_running || m_activeConnectionIdx == 0)
        return;
    // Returning to the primary pool goes through a disconnect. The disconnected handler then
    // connects to index 0.
    m_activeConnectionIdx = 0;
    m_connectionAttempts = 0;
    ++m_connectionSwitches;
    NoteLog() << "Failover timeout reached, retrying connection to primary pool";
    if (m_client)
        m_client->disconnect();
}

void PoolManager::submithrtimer_elapsed(const boost::system::error_code& ec)
{
    if (ec || !m_running)
        return;
    if (m_client && m_client->isConnected())
    {
        Farm* f = farm();
        double rate = f ? f->HashRate() : 0.0;
        uint64_t r = 0;
        // The rate is clamped to the 32-bit range. For example, 5e9 H/s is sent as 4294967295, and
        // zero or negative rates as 0.
        if (rate >= double(std::numeric_limits<uint32_t>::max()))
            r = std::numeric_limits<uint32_t>::max();
        else if (rate > 0)
            r = static_cast<uint32_t>(rate);
        m_client->submitHashrate(r, m_settings.hashrateId);
    }
    // Rearms even while disconnected, so reporting resumes by itself after a reconnect.
    m_submithrtimer.expires_after(std::chrono::seconds(m_settings.hashrateInterval));
    m_submithrtimer.async_wait(boost::asio::bind_executor(
        m_io_strand, [this](const boost::system::error_code& e) { submithrtimer_elapsed(e); }));
}

}  // namespace eth
}  // namespace dev
