#pragma once

#include <vector>

#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/IPoolStrategy.h"

namespace corvex {

class IPoolStrategyListener;
class PoolEntry;

// One client per pool, in configuration order (a client's id is its
// position). The first pool is given up only after `retries` consecutive
// failures; a backup that closes hands over to the next one at once. Clients
// that were given up keep reconnecting on their own, and the first pool takes
// over again as soon as it logs in (every backup is then dropped). Jobs are
// passed on only from the active client. Event-loop thread only.
class FailoverPoolStrategy : public IPoolStrategy, public IPoolClientListener
{
public:
    FailoverPoolStrategy(const std::vector<PoolEntry> &pools, int retryPause, int retries,
                         IPoolStrategyListener *listener, bool quiet = false);
    FailoverPoolStrategy(int retryPause, int retries, IPoolStrategyListener *listener, bool quiet = false);
    ~FailoverPoolStrategy() override;

    FailoverPoolStrategy(const FailoverPoolStrategy &)            = delete;
    FailoverPoolStrategy &operator=(const FailoverPoolStrategy &) = delete;

    // Adds a client for the entry (skipped when no client kind serves it).
    void add(const PoolEntry &pool);

    bool isActive() const override                      { return m_active >= 0; }
    IPoolClient *client() const override;
    int64_t submit(const JobResult &result) override;
    void connect() override;
    void resume() override;
    void setAlgo(const Algorithm &algorithm) override;
    void setProxy(const SocksProxyUrl &proxy) override;
    void stop() override;
    void tick(uint64_t now) override;

    int active() const                                  { return m_active; }
    unsigned index() const                              { return m_index; }
    const std::vector<IPoolClient *> &pools() const     { return m_pools; }

protected:
    void onClose(IPoolClient *client, int failures) override;
    void onJobReceived(IPoolClient *client, const Job &job, const rapidjson::Value &params) override;
    void onLogin(IPoolClient *client, rapidjson::Document &doc, rapidjson::Value &params) override;
    void onLoginSuccess(IPoolClient *client) override;
    void onResultAccepted(IPoolClient *client, const ShareSubmission &result, const char *error) override;
    void onVerifyAlgorithm(const IPoolClient *client, const Algorithm &algorithm, bool *ok) override;

private:
    const bool m_quiet;
    const int m_retries;
    const int m_retryPause;
    int m_active                        = -1;
    IPoolStrategyListener *m_listener;
    unsigned m_index                    = 0;
    std::vector<IPoolClient *> m_pools;
};

} // namespace corvex
