/*
 * Keeps one client per pool entry and presents whichever is logged in to the listener as a single
 * active pool. m_index is the client being tried and m_active the logged-in one, or -1 when there
 * is none. Client callbacks drive both: onClose moves m_index forward, and onLoginSuccess picks
 * the active client and disconnects the other backups. stop() resets both indices, so the next
 * connect() starts again at the first pool. While m_active is negative, submit returns -1 and
 * resume does nothing.
 */
#include "corvex/network/FailoverPoolStrategy.h"

#include "corvex/network/IPoolClient.h"
#include "corvex/network/IPoolStrategyListener.h"
#include "corvex/network/PoolEntry.h"

namespace corvex {


FailoverPoolStrategy::FailoverPoolStrategy(const std::vector<PoolEntry> &pools, int retryPause, int retries,
                                           IPoolStrategyListener *listener, bool quiet) :
    FailoverPoolStrategy(retryPause, retries, listener, quiet)
{
    for (const auto &pool : pools) {
        add(pool);
    }
}


FailoverPoolStrategy::FailoverPoolStrategy(int retryPause, int retries, IPoolStrategyListener *listener, bool quiet) :
    m_quiet(quiet),
    m_retries(retries),
    m_retryPause(retryPause),
    m_listener(listener)
{
}


FailoverPoolStrategy::~FailoverPoolStrategy()
{
    for (auto *client : m_pools) {
        client->deleteLater();
    }
}


void FailoverPoolStrategy::add(const PoolEntry &pool)
{
    // The id is the current size, so it stays equal to the client's position in m_pools even when
    // an earlier entry produced no client and was skipped.
    IPoolClient *client = pool.createClient(static_cast<int>(m_pools.size()), this);
    if (!client) {
        return;
    }

    client->setRetries(m_retries);
    // The pause is given in seconds and clients take ms: 10 becomes 10000, widened to 64 bits
    // before the multiply.
    client->setRetryPause(static_cast<uint64_t>(m_retryPause) * 1000);
    client->setQuiet(m_quiet);

    m_pools.push_back(client);
}


IPoolClient *FailoverPoolStrategy::client() const
{
    if (m_active >= 0) {
        return m_pools[static_cast<size_t>(m_active)];
    }

    // With nothing active this is the client being tried; since m_index only advances while a next
    // pool exists, null means no client was created at all.
    return m_index < m_pools.size() ? m_pools[m_index] : nullptr;
}


int64_t FailoverPoolStrategy::submit(const JobResult &result)
{
    if (m_active < 0) {
        return -1;
    }

    return m_pools[static_cast<size_t>(m_active)]->submit(result);
}


void FailoverPoolStrategy::connect()
{
    if (m_index < m_pools.size()) {
        m_pools[m_index]->connect();
    }
}


void FailoverPoolStrategy::resume()
{
    if (m_active < 0) {
        return;
    }

    IPoolClient *active = m_pools[static_cast<size_t>(m_active)];
    // The job is replayed from the client rather than received, so params is an empty value.
    m_listener->onJob(this, active, active->job(), rapidjson::Value());
}


void FailoverPoolStrategy::setAlgo(const Algorithm &algorithm)
{
    for (auto *client : m_pools) {
        client->setAlgo(algorithm);
    }
}


void FailoverPoolStrategy::setProxy(const SocksProxyUrl &proxy)
{
    for (auto *client : m_pools) {
        client->setProxy(proxy);
    }
}


void FailoverPoolStrategy::stop()
{
    for (auto *client : m_pools) {
        client->disconnect();
    }

    m_index  = 0;
    m_active = -1;

    m_listener->onPause(this);
}


void FailoverPoolStrategy::tick(uint64_t now)
{
    for (auto *client : m_pools) {
        client->tick(now);
    }
}


void FailoverPoolStrategy::onClose(IPoolClient *client, int failures)
{
    // -1 marks a close caused by disconnect(), as in stop() or the backups dropped on login, which
    // must not trigger failover.
    if (failures == -1) {
        return;
    }

    if (m_active == client->id()) {
        m_active = -1;
        m_listener->onPause(this);
    }

    // The first pool is kept until failures reaches m_retries: with retries 2, a first failure
    // waits here and a second moves on to pool 1. A backup moves on after any close.
    if (m_index == 0 && failures < m_retries) {
        return;
    }

    // Only the client being tried can advance the index, and never past the last pool. Closes of
    // clients that were given up earlier change nothing here.
    if (m_index < m_pools.size() && client == m_pools[m_index] && m_index + 1 < m_pools.size()) {
        ++m_index;
        m_pools[m_index]->connect();
    }
}


void FailoverPoolStrategy::onJobReceived(IPoolClient *client, const Job &job, const rapidjson::Value &params)
{
    // Clients still reconnecting in the background may receive jobs, but only the active one's are
    // passed on.
    if (m_active == client->id()) {
        m_listener->onJob(this, client, job, params);
    }
}


void FailoverPoolStrategy::onLogin(IPoolClient *client, rapidjson::Document &doc, rapidjson::Value &params)
{
    m_listener->onLogin(this, client, doc, params);
}


void FailoverPoolStrategy::onLoginSuccess(IPoolClient *client)
{
    int active = m_active;
    // The first pool always takes over; any other client becomes active only when none is.
    if (client->id() == 0 || !isActive()) {
        active = client->id();
    }

    // Starting at 1 spares the first pool, so it keeps reconnecting. A backup that logs in while
    // another backup is active is itself disconnected, because active still holds m_active.
    for (size_t i = 1; i < m_pools.size(); ++i) {
        if (static_cast<int>(i) != active) {
            m_pools[i]->disconnect();
        }
    }

    // The listener hears only of a change, and m_index follows the active client so its later
    // close continues failover from there.
    if (active >= 0 && active != m_active) {
        m_index  = static_cast<unsigned>(active);
        m_active = active;

        m_listener->onActive(this, client);
    }
}


void FailoverPoolStrategy::onResultAccepted(IPoolClient *client, const ShareSubmission &result, const char *error)
{
    m_listener->onResultAccepted(this, client, result, error);
}


void FailoverPoolStrategy::onVerifyAlgorithm(const IPoolClient *client, const Algorithm &algorithm, bool *ok)
{
    m_listener->onVerifyAlgorithm(this, client, algorithm, ok);
}


} // namespace corvex
