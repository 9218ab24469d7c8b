#pragma once

#include <cstdint>
#include <memory>

#include "corvex/network/IJobResultListener.h"
#include "corvex/network/IPoolStrategyListener.h"
#include "corvex/runtime/IApiRequestListener.h"
#include "corvex/runtime/IConfigListener.h"
#include "corvex/runtime/IUvTimerListener.h"

namespace corvex {

class DonationStrategy;
class INetworkController;
class IPoolStrategy;
class NetworkStats;
class UvTimer;

// Where pool traffic meets the mining core: owns the user strategy (reporting
// through the statistics), the donation strategy (when the donation level is
// above 0) and a 1000 ms timer; hands jobs to the mining core, found shares to
// the strategy that owns their job, logs the pool lines the desktop
// controller parses, answers the API summary and rebuilds the user strategy
// when the pool list changes. Nothing connects before connect().
// Event-loop thread only.
class Network : public IJobResultListener,
                public IPoolStrategyListener,
                public IConfigListener,
                public IUvTimerListener,
                public IApiRequestListener
{
public:
    // Running benchmark size in hashes (0: none); without one no benchmark runs.
    using BenchmarkSizeFunction = uint64_t (*)();

    explicit Network(INetworkController *controller);
    ~Network() override;

    Network(const Network &)            = delete;
    Network &operator=(const Network &) = delete;

    // Installs the stratum clients (plain, notify, switching) and the pool
    // strategies as the factories of the pool entries and the pool list. A
    // Network does it when it was never done. The node clients (daemon,
    // self-select) live above this library: their owner registers them.
    static void registerFactories();
    static void setBenchmarkSizeFunction(BenchmarkSizeFunction fn);

    void connect();
    void execCommand(char key);

    void onJobResult(const JobResult &result) override;
    void onTimeout(UvTimer *timer) override;
    void onActive(IPoolStrategy *strategy, IPoolClient *client) override;
    void onConfigChanged(RuntimeConfig *config, RuntimeConfig *previousConfig) override;
    void onJob(IPoolStrategy *strategy, IPoolClient *client, const Job &job, const rapidjson::Value &params) override;
    void onLogin(IPoolStrategy *strategy, IPoolClient *client, rapidjson::Document &doc,
                 rapidjson::Value &params) override;
    void onPause(IPoolStrategy *strategy) override;
    void onResultAccepted(IPoolStrategy *strategy, IPoolClient *client, const ShareSubmission &result,
                          const char *error) override;
    void onVerifyAlgorithm(IPoolStrategy *strategy, const IPoolClient *client, const Algorithm &algorithm,
                           bool *ok) override;
    void onRequest(ApiCall &call) override;

    IPoolStrategy *strategy() const         { return m_strategy; }
    DonationStrategy *donation() const      { return m_donation; }
    const NetworkStats &stats() const       { return *m_stats; }

    // The login parameters' "algo" array: the core's algorithms, with the
    // preferred one (when valid and present) swapped to the front.
    static void addAlgorithms(const INetworkController *controller, const Algorithm &preferred,
                              rapidjson::Document &doc, rapidjson::Value &params);

private:
    void setJob(IPoolClient *client, const Job &job, bool donate);

    INetworkController *m_controller;
    DonationStrategy *m_donation = nullptr;
    IPoolStrategy *m_strategy    = nullptr;
    NetworkStats *m_stats        = nullptr;
    UvTimer *m_timer             = nullptr;
};

} // namespace corvex
