#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/IPoolStrategy.h"
#include "corvex/network/IPoolStrategyListener.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/IUvTimerListener.h"

namespace corvex {

class INetworkController;
class UvTimer;

// Gives the donation level's share of mining time to the donation pools:
// waits a randomised idle period, connects (through the user's mining proxy
// when it offers the connect extension, else to the two donation pools),
// reports the pool active for the donation time, then pauses (the Network
// resumes the user's pools) and waits again. Its connections are quiet.
// Event-loop thread only.
class DonationStrategy : public IPoolStrategy,
                         public IPoolStrategyListener,
                         public IUvTimerListener,
                         public IPoolClientListener
{
public:
    enum State : int { STATE_NEW = 0, STATE_IDLE = 1, STATE_CONNECT = 2, STATE_ACTIVE = 3, STATE_WAIT = 4 };

    static constexpr uint64_t kWaitTime      = 3000;
    static constexpr int kRetryPause         = 10;
    static constexpr int kRetries            = 2;
    static constexpr size_t kUrlBufferSize   = 40;

    // The Network's user strategy (for donating through the user's proxy).
    using UserStrategy = std::function<IPoolStrategy *()>;

    DonationStrategy(INetworkController *controller, IPoolStrategyListener *listener, UserStrategy userStrategy = {});
    ~DonationStrategy() override;

    DonationStrategy(const DonationStrategy &)            = delete;
    DonationStrategy &operator=(const DonationStrategy &) = delete;

    // The two donation pools (TLS first); defaults are built in.
    static void setPools(const char *tlsHost, uint16_t tlsPort, const char *plainHost, uint16_t plainPort);
    // Replaces the donation and idle times (ms) of strategies made afterwards; 0 and 0 restore the level's.
    static void setTimings(uint64_t donateTime, uint64_t idleTime);

    bool isActive() const override                      { return m_state == STATE_ACTIVE; }
    IPoolClient *client() const override;
    int64_t submit(const JobResult &result) override;
    void connect() override;
    void resume() override                              {}
    void setAlgo(const Algorithm &algorithm) override;
    void setProxy(const SocksProxyUrl &proxy) override;
    void stop() override;
    void tick(uint64_t now) override;

    // Follows the user's last job: algorithm, proxy, difficulty, height, seed.
    void update(IPoolClient *client, const Job &job);
    void setState(State state);

    State state() const                                 { return m_state; }
    const char *userId() const                          { return m_userId; }
    uint64_t donateTime() const                         { return m_donateTime; }
    uint64_t idleTime() const                           { return m_idleTime; }
    const std::vector<PoolEntry> &pools() const         { return m_pools; }
    IPoolClient *proxy() const                          { return m_proxy; }
    IPoolStrategy *inner() const                        { return m_strategy; }

    // The donation user for a user text: Keccak-256 of it as 64 lower-case hex digits.
    static void makeUserId(const char *user, size_t size, char out[65]);

protected:
    // Inner strategy.
    void onActive(IPoolStrategy *strategy, IPoolClient *client) override;
    void onJob(IPoolStrategy *strategy, IPoolClient *client, const Job &job, const rapidjson::Value &params) override;
    void onLogin(IPoolStrategy *strategy, IPoolClient *client, rapidjson::Document &doc,
                 rapidjson::Value &params) override;
    void onPause(IPoolStrategy *strategy) override;
    void onResultAccepted(IPoolStrategy *strategy, IPoolClient *client, const ShareSubmission &result,
                          const char *error) override;
    void onVerifyAlgorithm(IPoolStrategy *strategy, const IPoolClient *client, const Algorithm &algorithm,
                           bool *ok) override;

    void onTimeout(UvTimer *timer) override;

    // Proxy client.
    void onClose(IPoolClient *client, int failures) override;
    void onJobReceived(IPoolClient *client, const Job &job, const rapidjson::Value &params) override;
    void onLogin(IPoolClient *client, rapidjson::Document &doc, rapidjson::Value &params) override;
    void onLoginSuccess(IPoolClient *client) override;
    void onResultAccepted(IPoolClient *client, const ShareSubmission &result, const char *error) override;
    void onVerifyAlgorithm(const IPoolClient *client, const Algorithm &algorithm, bool *ok) override;

private:
    IPoolClient *createProxy();
    int donateOverProxy() const;
    void addLoginParams(rapidjson::Document &doc, rapidjson::Value &params) const;
    void becomeActive(IPoolClient *client);
    void dropProxy();

    Algorithm m_algorithm;
    bool m_proxyTls             = false;
    std::vector<uint8_t> m_seed;
    char m_userId[65]{};
    uint64_t m_donateTime       = 0;
    uint64_t m_idleTime         = 0;
    INetworkController *m_controller;
    IPoolClient *m_proxy        = nullptr;
    IPoolStrategy *m_strategy   = nullptr;
    IPoolStrategyListener *m_listener;
    State m_state               = STATE_NEW;
    std::vector<PoolEntry> m_pools;
    UvTimer *m_timer            = nullptr;
    uint64_t m_diff             = 0;
    uint64_t m_height           = 0;
    uint64_t m_now              = 0;
    uint64_t m_waitUntil        = 0;
    UserStrategy m_userStrategy;
};

} // namespace corvex
