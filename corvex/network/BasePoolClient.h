#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "corvex/network/IPoolClient.h"
#include "corvex/network/Job.h"
#include "corvex/network/PoolEntry.h"
#include "corvex/network/ShareSubmission.h"
#include "corvex/runtime/String.h"

namespace corvex {

class IPoolClientListener;

// What every pool client kind shares: the stored pool entry with its expanded
// credentials, the current job, the connection state, the retry settings, the
// requests waiting for an answer with a callback, the shares waiting for the
// pool's verdict, and the log tag. Request ids come from one process-wide
// counter that starts at 1 and is separate from the JSON-RPC helper's counter.
// Event-loop thread only.
class BasePoolClient : public IPoolClient
{
public:
    enum SocketState : int {
        UnconnectedState  = 0,
        HostLookupState   = 1,
        ConnectingState   = 2,
        ConnectedState    = 3,
        ClosingState      = 4,
        ReconnectingState = 5,
    };

    static constexpr int kDefaultRetries          = 5;
    static constexpr uint64_t kDefaultRetryPause  = 5000;
    static constexpr int64_t kLoginRequestId      = 1;

    BasePoolClient(int id, IPoolClientListener *listener);

    bool isEnabled() const override                     { return m_enabled; }
    const char *tag() const override                    { return m_tag.c_str(); }
    const Job &job() const override                     { return m_job; }
    const PoolEntry &pool() const override              { return m_pool; }
    const String &ip() const override                   { return m_ip; }
    int id() const override                             { return m_id; }
    int64_t sequence() const override                   { return s_sequence; }
    void setAlgo(const Algorithm &algo) override        { m_pool.setAlgo(algo); }
    void setEnabled(bool enabled) override              { m_enabled = enabled; }
    void setPool(const PoolEntry &pool) override;
    void setProxy(const SocksProxyUrl &proxy) override  { m_pool.setProxy(proxy); }
    void setQuiet(bool quiet) override                  { m_quiet = quiet; }
    void setRetries(int retries) override               { m_retries = retries; }
    void setRetryPause(uint64_t ms) override            { m_retryPause = ms; }

    // An answer with a request id: hands it to the callback stored under the
    // id. Any answer whose error is not null is a failure. Never handles the
    // login id. False when nothing waited under the id.
    virtual bool handleResponse(int64_t id, const rapidjson::Value &result, const rapidjson::Value &error);

    // A verdict on a submitted share; error null means accepted.
    bool handleSubmitResponse(int64_t id, const char *error = nullptr);

    // Quiet, or the consecutive failures reached the retry limit.
    bool isQuiet() const { return m_quiet || m_failures >= m_retries; }

    // Text of a pool error: its "message", the error itself when it is text,
    // else a fixed text; null only when there is no error.
    static const char *errorText(const rapidjson::Value &error);

    // The id for a request that was written: the counter's value, then the
    // counter moves on.
    static int64_t takeSequence()                       { return s_sequence++; }

    const String &user() const                          { return m_user; }
    const String &password() const                      { return m_password; }
    const String &rigId() const                         { return m_rigId; }
    SocketState state() const                           { return m_state; }
    int retries() const                                 { return m_retries; }
    int64_t failures() const                            { return m_failures; }
    uint64_t retryPause() const                         { return m_retryPause; }
    size_t pendingCallbacks() const                     { return m_callbacks.size(); }
    size_t pendingResults() const                       { return m_results.size(); }

protected:
    struct SendResult
    {
        Callback callback;
        uint64_t timestamp;
    };

    static uint64_t now();

    bool m_quiet                    = false;
    IPoolClientListener *m_listener;
    int m_id;
    int m_retries                   = kDefaultRetries;
    int64_t m_failures              = 0;
    Job m_job;
    PoolEntry m_pool;
    SocketState m_state             = UnconnectedState;
    std::map<int64_t, SendResult> m_callbacks;
    std::map<int64_t, ShareSubmission> m_results;
    std::string m_tag;
    String m_ip;
    String m_password;
    String m_rigId;
    String m_user;
    uint64_t m_retryPause           = kDefaultRetryPause;
    bool m_enabled                  = true;

private:
    static int64_t s_sequence;
};

} // namespace corvex
