#pragma once
// Errors: exceptions (std::runtime_error), from the list-changing operations.
//
// The single owner of the pool list and of the one active PoolClient. It
// selects an entry, connects, hands work to the Farm and solutions back to the
// pool, prints the connection, job and share lines, reports the hash rate,
// fails over between entries and ends the program (SIGTERM) when no entry is
// left. A connection that came up and then dropped is retried after the retry
// delay, like a refused one; when such connections end without work again and
// again, the wait grows (retryBackoffSeconds) even without a retry delay, and
// the first work resets it. Everything but the constructor and stop() runs on
// the process's I/O thread (stop() hands its work to it); the list-changing
// operations throw std::runtime_error with the text the API passes on.

#include "vashmore/pool/PoolClient.h"
#include "vashmore/pool/PoolSettings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace dev
{
namespace eth
{
// The least wait, in seconds, before reconnecting after `failures`
// connections in a row came up and ended without work: none after the first,
// then 1, 2, 4 ... and at most 30.
unsigned retryBackoffSeconds(unsigned failures);

class PoolManager
{
public:
    explicit PoolManager(PoolSettings settings);
    explicit PoolManager(PoolSettings settings, boost::asio::io_context& io);
    // Stops a manager still running, as stop() does: the I/O context must be
    // run by a thread, or stopped.
    ~PoolManager();
    PoolManager(const PoolManager&) = delete;
    PoolManager& operator=(const PoolManager&) = delete;

    static PoolManager& p() { return *m_this.load(); }
    // Read by the signal watch and API threads.
    static std::atomic<PoolManager*> m_this;

    void start();
    // Called from the main thread; returns when the pool side has ended.
    void stop();
    bool isRunning() const { return m_running; }
    // True once the manager ended the run itself because no pool could be
    // reached (the connections ran out, or the "exit" entry came up).
    bool gaveUp() const { return m_gaveUp; }

    // A pool address from outside, through URI::Parse; throws
    // std::runtime_error with its reason when it names no pool.
    void addConnection(const std::string& text);
    void addConnection(std::shared_ptr<URI> uri);
    void removeConnection(unsigned index);
    void setActiveConnection(unsigned index);
    void setActiveConnection(const std::string& text);
    std::shared_ptr<URI> getActiveConnection();
    Json::Value getConnectionsJson();

    int getCurrentEpoch() const { return m_currentWork.epoch; }
    double getCurrentDifficulty();
    unsigned getConnectionSwitches() const { return m_connectionSwitches; }
    unsigned getEpochChanges() const { return m_epochChanges; }
    bool isConnected() { return m_client && m_client->isConnected(); }
    std::string selectedHost() const { return m_selectedHost; }

    void showMiningAt();

    // The length of one minute of the failover time-out; tests shorten it.
    void setFailoverMinute(std::chrono::steady_clock::duration minute) { m_failoverMinute = minute; }

private:
    void setActiveConnectionCommon(unsigned index);
    void rotateConnect();
    void setClientHandlers();
    void exitProgram(const char* message);
    // At the end of the pool side: Farm::stopForExit.
    void stopFarm();
    void reconnecttimer_elapsed(const boost::system::error_code& ec);
    void failovertimer_elapsed(const boost::system::error_code& ec);
    void submithrtimer_elapsed(const boost::system::error_code& ec);
    void onWork(const WorkPackage& wp);

    PoolSettings m_settings;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_gaveUp{false};
    // Written by stop() on the main thread, read by the I/O thread's handlers.
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_asyncPending{false};
    unsigned m_connectionAttempts = 0;
    std::string m_selectedHost;
    std::atomic<unsigned> m_connectionSwitches{0};
    unsigned m_activeConnectionIdx = 0;
    WorkPackage m_currentWork;
    boost::asio::io_context& m_io;
    boost::asio::io_context::strand m_io_strand;
    boost::asio::steady_timer m_failovertimer;
    boost::asio::steady_timer m_submithrtimer;
    boost::asio::steady_timer m_reconnecttimer;
    std::unique_ptr<PoolClient> m_client;
    // The entry whose connection came up last and has since dropped; its next
    // attempt waits the retry delay like a failed connect.
    std::weak_ptr<URI> m_dropped;
    // Connections in a row that came up and ended before any work came.
    unsigned m_fruitlessSessions = 0;
    bool m_sessionUp = false;
    bool m_sessionWorked = false;
    std::atomic<unsigned> m_epochChanges{0};
    std::chrono::steady_clock::duration m_failoverMinute = std::chrono::minutes(1);
};

}  // namespace eth
}  // namespace dev
