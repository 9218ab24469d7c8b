#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "corvex/network/IPoolStrategyListener.h"
#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/String.h"

namespace corvex {

// Share and connection figures of the user's pools. Sits between the user
// strategy and the Network: records each event, then forwards it unchanged.
// Counters run from start to exit; the connection fields and the latency
// samples belong to one activation and are cleared when the strategy pauses.
// Event-loop thread only.
class NetworkStats : public IPoolStrategyListener
{
public:
    static constexpr size_t kTopDiffCount = 10;

    explicit NetworkStats(IPoolStrategyListener *next);

    void onActive(IPoolStrategy *strategy, IPoolClient *client) override;
    void onJob(IPoolStrategy *strategy, IPoolClient *client, const Job &job, const rapidjson::Value &params) override;
    void onLogin(IPoolStrategy *strategy, IPoolClient *client, rapidjson::Document &doc,
                 rapidjson::Value &params) override;
    void onPause(IPoolStrategy *strategy) override;
    void onResultAccepted(IPoolStrategy *strategy, IPoolClient *client, const ShareSubmission &result,
                          const char *error) override;
    void onVerifyAlgorithm(IPoolStrategy *strategy, const IPoolClient *client, const Algorithm &algorithm,
                           bool *ok) override;

    rapidjson::Value getResults(rapidjson::Document &doc, int version) const;
    rapidjson::Value getConnection(rapidjson::Document &doc, int version) const;
    void printResults() const;
    void printConnection() const;

    // Median of the latency samples (the element at count / 2 of a sorted copy), 0 without samples.
    unsigned latency() const;

    // Scales in place (truncating) and returns "", "K", "M" or "G".
    static const char *scaleDiff(uint64_t *diff);

    const Algorithm &algorithm() const                          { return m_algorithm; }
    bool isActive() const                                       { return m_active; }
    const char *pool() const                                    { return m_pool; }
    const std::array<uint64_t, kTopDiffCount> &topDiff() const  { return m_topDiff; }
    uint64_t accepted() const                                   { return m_accepted; }
    uint64_t rejected() const                                   { return m_rejected; }
    uint64_t diff() const                                       { return m_diff; }
    uint64_t failures() const                                   { return m_failures; }
    uint64_t hashes() const                                     { return m_hashes; }
    size_t latencySamples() const                               { return m_latency.size(); }
    uint64_t uptime() const;                                    // ms since activation, 0 while inactive
    uint64_t avgTime() const;                                   // ms: uptime / samples

private:
    IPoolStrategyListener *m_next;
    Algorithm m_algorithm;
    bool m_active = false;
    char m_pool[256]{};
    std::array<uint64_t, kTopDiffCount> m_topDiff{};
    std::vector<uint16_t> m_latency;
    String m_fingerprint;
    String m_ip;
    String m_tls;
    uint64_t m_accepted       = 0;
    uint64_t m_connectionTime = 0;
    uint64_t m_diff           = 0;
    uint64_t m_failures       = 0;
    uint64_t m_hashes         = 0;
    uint64_t m_rejected       = 0;
};

} // namespace corvex
