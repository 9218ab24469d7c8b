#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/network/PoolEntry.h"

namespace corvex {

class BenchmarkOptions;
class IConfigReader;
class IPoolStrategy;
class IPoolStrategyListener;

// The pool part of the configuration: the pool entries in configuration
// order, the donation level, the donate-over-proxy mode and the retry
// settings, or in benchmark mode the benchmark options alone. Values
// outside their ranges are ignored and leave the previous value.
class PoolList
{
public:
    // The root keys the list reads ("pools", "donate-level", "retries"...).
    static const ConfigShape kShape;

    static constexpr int kDefaultDonateLevel     = 1;
    static constexpr int kMinDonateLevel         = 1;
    static constexpr int kMaxDonateLevel         = 99;
    static constexpr int kDefaultDonateOverProxy = 1;
    static constexpr int kDefaultRetries         = 5;
    static constexpr int kDefaultRetryPause      = 5;

    enum StrategyKind : int {
        STRATEGY_FIXED,       // exactly one enabled entry
        STRATEGY_FAILOVER,    // every enabled entry, in list order
        STRATEGY_KIND_MAX
    };

    // Builds a strategy over the enabled entries; installed by the strategies' module.
    using StrategyFactory = IPoolStrategy *(*)(StrategyKind kind, const std::vector<PoolEntry> &entries,
                                               int retryPause, int retries, IPoolStrategyListener *listener);
    // Reads the "benchmark" object with the "dmi" flag; null when it asks for no run.
    using BenchmarkReader = std::shared_ptr<BenchmarkOptions> (*)(const rapidjson::Value &object, bool dmi);
    using BenchmarkWriter = rapidjson::Value (*)(const std::shared_ptr<BenchmarkOptions> &options,
                                                 rapidjson::Document &doc);

    PoolList() = default;

    void load(const IConfigReader &reader);
    void toJSON(rapidjson::Document &doc, rapidjson::Value &out) const;

    size_t active() const;
    int donateLevel() const;
    bool isEqual(const PoolList &other) const;
    bool operator==(const PoolList &other) const { return isEqual(other); }
    bool operator!=(const PoolList &other) const { return !isEqual(other); }

    // STRATEGY_FIXED for exactly one enabled entry, else STRATEGY_FAILOVER.
    StrategyKind strategyKind() const;
    std::vector<PoolEntry> enabledEntries() const;
    IPoolStrategy *createStrategy(IPoolStrategyListener *listener) const;
    void print() const;

    int donateOverProxy() const                             { return m_donateOverProxy; }
    int retries() const                                     { return m_retries; }
    int retryPause() const                                  { return m_retryPause; }
    const std::vector<PoolEntry> &data() const              { return m_data; }
    const std::shared_ptr<BenchmarkOptions> &benchmark() const { return m_benchmark; }

    void setDonateLevel(int level);
    void setDonateOverProxy(int mode);
    void setRetries(int retries);
    void setRetryPause(int seconds);

    static void setStrategyFactory(StrategyFactory factory);
    static void setBenchmarkCodec(BenchmarkReader reader, BenchmarkWriter writer);

private:
    int m_donateLevel       = kDefaultDonateLevel;
    int m_retries           = kDefaultRetries;
    int m_retryPause        = kDefaultRetryPause;
    int m_donateOverProxy   = kDefaultDonateOverProxy;
    std::vector<PoolEntry> m_data;
    std::shared_ptr<BenchmarkOptions> m_benchmark;
};

} // namespace corvex
