#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "corvex/http/IHttpDataListener.h"
#include "corvex/network/IPoolClient.h"
#include "corvex/network/IPoolClientListener.h"
#include "corvex/network/Job.h"
#include "corvex/network/ShareSubmission.h"
#include "corvex/runtime/String.h"

namespace corvex {

class HttpListenerProxy;
class StratumClient;

// Self-select mode: logs in to a stratum pool (with "mode": "self-select")
// and submits shares there, but takes the block to work on from its own
// CryptoNote node: the pool's job names the pool wallet and an extra nonce,
// the node builds a template for them, and the pool is told of it with
// "block_template" before the job reaches the strategy. With
// submit-to-origin, shares that reach the block's difficulty also go to the
// node as blocks. Wraps a StratumClient and stands between it and the
// strategy. Release with deleteLater(): the wrapped client goes its usual
// way and this object when the loop next runs; nothing reaches the strategy
// after the call. Event-loop thread only.
class SelfSelectPoolClient : public IPoolClient, public IPoolClientListener, public IHttpDataListener
{
public:
    enum TemplateState : int { STATE_IDLE = 0, STATE_REQUESTING = 1, STATE_WAITING = 2 };

    SelfSelectPoolClient(int id, const char *agent, IPoolClientListener *listener, bool submitToOrigin);
    ~SelfSelectPoolClient() override;

    SelfSelectPoolClient(const SelfSelectPoolClient &)            = delete;
    SelfSelectPoolClient &operator=(const SelfSelectPoolClient &) = delete;

    // Makes PoolEntry::createClient build this kind for self-select entries.
    static void registerFactory();

    bool disconnect() override;
    bool hasExtension(int extension) const override;
    bool isEnabled() const override;
    bool isTLS() const override;
    const char *mode() const override;
    const char *tag() const override;
    const char *tlsFingerprint() const override;
    const char *tlsVersion() const override;
    const Job &job() const override                     { return m_job; }
    const PoolEntry &pool() const override;
    const String &ip() const override;
    int id() const override;
    int64_t send(const rapidjson::Document &doc, Callback callback) override;
    int64_t send(const rapidjson::Document &doc) override;
    int64_t sequence() const override;
    int64_t submit(const JobResult &result) override;
    void connect() override;
    void connect(const PoolEntry &pool) override;
    void deleteLater() override;
    void setAlgo(const Algorithm &algo) override;
    void setEnabled(bool enabled) override;
    void setPool(const PoolEntry &pool) override;
    void setProxy(const SocksProxyUrl &proxy) override;
    void setQuiet(bool quiet) override;
    void setRetries(int retries) override;
    void setRetryPause(uint64_t ms) override;
    void tick(uint64_t now) override;

    // As the wrapped client's listener.
    void onClose(IPoolClient *client, int failures) override;
    void onLoginSuccess(IPoolClient *client) override;
    void onResultAccepted(IPoolClient *client, const ShareSubmission &result, const char *error) override;
    void onVerifyAlgorithm(const IPoolClient *client, const Algorithm &algorithm, bool *ok) override;
    void onJobReceived(IPoolClient *client, const Job &job, const rapidjson::Value &params) override;
    void onLogin(IPoolClient *client, rapidjson::Document &doc, rapidjson::Value &params) override;

    void onHttpData(const HttpMessage &data) override;

    TemplateState templateState() const                 { return m_state; }
    int64_t templateFailures() const                    { return m_failures; }
    uint64_t belowCount() const                         { return m_belowCount; }
    uint64_t submittedCount() const                     { return m_submittedCount; }

private:
    bool isNodeQuiet() const                            { return m_quiet || m_failures >= m_retries; }
    void resetTemplateState();
    void requestTemplate();
    void templateFailure();
    bool templateStep(int64_t id, const rapidjson::Value &result, const rapidjson::Value &error);
    void onBlockTemplateAnswer(const rapidjson::Value &value, bool success);
    void offerToNode(const JobResult &result);
    void nodeRequest(const char *method, rapidjson::Value &params, int64_t id);
    const char *nodeUrl() const;

    bool m_active           = false;
    bool m_quiet            = false;
    bool m_submitToOrigin;
    StratumClient *m_client;
    IPoolClientListener *m_listener;
    int m_retries           = 5;
    int64_t m_failures      = 0;
    int64_t m_nodeSequence  = 1;
    Job m_job;
    TemplateState m_state   = STATE_IDLE;
    std::map<int64_t, ShareSubmission> m_submissions;
    std::shared_ptr<HttpListenerProxy> m_httpListener;
    std::string m_templateBlob;
    uint64_t m_blockDifficulty = 0;
    uint64_t m_belowCount      = 0;
    uint64_t m_submittedCount  = 0;
    uint64_t m_retryPause      = 5000;
    uint64_t m_stateTime       = 0;
};

} // namespace corvex
