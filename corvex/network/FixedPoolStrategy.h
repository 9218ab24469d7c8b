/*
 * Declares the single-pool strategy, which also listens to its own client so that client events
 * turn into strategy events.
 */
#pragma once

#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/IPoolStrategy.h"

namespace corvex {

// Only pointers and references to these appear here, so forward declarations are enough.
class IPoolStrategyListener;
class PoolEntry;

// One pool, client id 0: active from each login success until the next
// close; the client reconnects on its own after its retry pause whatever its
// failure count. Event-loop thread only.
class FixedPoolStrategy : public IPoolStrategy, public IPoolClientListener
{
public:
    FixedPoolStrategy(const PoolEntry &pool, int retryPause, int retries, IPoolStrategyListener *listener,
                      bool quiet = false);
    ~FixedPoolStrategy() override;

    FixedPoolStrategy(const FixedPoolStrategy &)            = delete;
    FixedPoolStrategy &operator=(const FixedPoolStrategy &) = delete;

    // True from a login success until the next close.
    bool isActive() const override                      { return m_active; }
    IPoolClient *client() const override                { return m_client; }
    int64_t submit(const JobResult &result) override;
    void connect() override;
    void resume() override;
    void setAlgo(const Algorithm &algorithm) override;
    void setProxy(const SocksProxyUrl &proxy) override;
    void stop() override;
    void tick(uint64_t now) override;

protected:
    void onClose(IPoolClient *client, int failures) override;
    void onJobReceived(IPoolClient *client, const Job &job, const rapidjson::Value &params) override;
    void onLogin(IPoolClient *client, rapidjson::Document &doc, rapidjson::Value &params) override;
    void onLoginSuccess(IPoolClient *client) override;
    void onResultAccepted(IPoolClient *client, const ShareSubmission &result, const char *error) override;
    void onVerifyAlgorithm(const IPoolClient *client, const Algorithm &algorithm, bool *ok) override;

private:
    bool m_active                       = false;
    // Created in the constructor and possibly null; released through deleteLater() in the
    // destructor.
    IPoolClient *m_client;
    IPoolStrategyListener *m_listener;
};

} // namespace corvex
