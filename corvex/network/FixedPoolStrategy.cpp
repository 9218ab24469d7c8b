/*
 * Wraps one client with id 0 and passes its events to the listener, with itself as the strategy.
 * m_active is set on each login success and cleared on the first close after it, which is also the
 * only place onPause is sent. Every call checks for a null client, because createClient may return
 * none for the entry.
 */
#include "corvex/network/FixedPoolStrategy.h"

#include "corvex/network/IPoolClient.h"
#include "corvex/network/IPoolStrategyListener.h"
#include "corvex/network/PoolEntry.h"

namespace corvex {


FixedPoolStrategy::FixedPoolStrategy(const PoolEntry &pool, int retryPause, int retries,
                                     IPoolStrategyListener *listener, bool quiet) :
    m_client(pool.createClient(0, this)),
    m_listener(listener)
{
    if (m_client) {
        m_client->setRetries(retries);
        // Retry pause seconds become ms, e.g. 10 gives 10000.
        m_client->setRetryPause(static_cast<uint64_t>(retryPause) * 1000);
        m_client->setQuiet(quiet);
    }
}


FixedPoolStrategy::~FixedPoolStrategy()
{
    if (m_client) {
        m_client->deleteLater();
    }
}


int64_t FixedPoolStrategy::submit(const JobResult &result)
{
    return m_client ? m_client->submit(result) : -1;
}


void FixedPoolStrategy::connect()
{
    if (m_client) {
        m_client->connect();
    }
}


void FixedPoolStrategy::resume()
{
    // m_active is set only by a callback from the client, so m_client is non-null past this check.
    if (!m_active) {
        return;
    }

    m_listener->onJob(this, m_client, m_client->job(), rapidjson::Value());
}


void FixedPoolStrategy::setAlgo(const Algorithm &algorithm)
{
    if (m_client) {
        m_client->setAlgo(algorithm);
    }
}


void FixedPoolStrategy::setProxy(const SocksProxyUrl &proxy)
{
    if (m_client) {
        m_client->setProxy(proxy);
    }
}


void FixedPoolStrategy::stop()
{
    if (m_client) {
        m_client->disconnect();
    }
}


void FixedPoolStrategy::tick(uint64_t now)
{
    if (m_client) {
        m_client->tick(now);
    }
}


void FixedPoolStrategy::onClose(IPoolClient *, int)
{
    // Closes that follow no login, such as failed connects or repeats, send no pause, whatever the
    // failure count.
    if (!m_active) {
        return;
    }

    m_active = false;
    m_listener->onPause(this);
}


void FixedPoolStrategy::onJobReceived(IPoolClient *client, const Job &job, const rapidjson::Value &params)
{
    // Unlike the failover strategy, every job is passed on without checking m_active.
    m_listener->onJob(this, client, job, params);
}


void FixedPoolStrategy::onLogin(IPoolClient *client, rapidjson::Document &doc, rapidjson::Value &params)
{
    m_listener->onLogin(this, client, doc, params);
}


void FixedPoolStrategy::onLoginSuccess(IPoolClient *client)
{
    m_active = true;
    // Each login success reports activity again, even if no close came between.
    m_listener->onActive(this, client);
}


void FixedPoolStrategy::onResultAccepted(IPoolClient *client, const ShareSubmission &result, const char *error)
{
    m_listener->onResultAccepted(this, client, result, error);
}


void FixedPoolStrategy::onVerifyAlgorithm(const IPoolClient *client, const Algorithm &algorithm, bool *ok)
{
    m_listener->onVerifyAlgorithm(this, client, algorithm, ok);
}


} // namespace corvex
