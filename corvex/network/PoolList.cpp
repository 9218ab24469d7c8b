#include "corvex/network/PoolList.h"

#include "corvex/runtime/IConfigReader.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

constexpr const char *kBenchmark       = "benchmark";
constexpr const char *kDmi             = "dmi";
constexpr const char *kDonateLevel     = "donate-level";
constexpr const char *kDonateOverProxy = "donate-over-proxy";
constexpr const char *kPools           = "pools";
constexpr const char *kRetries         = "retries";
constexpr const char *kRetryPause      = "retry-pause";

PoolList::StrategyFactory strategyFactory = nullptr;
PoolList::BenchmarkReader benchmarkReader = nullptr;
PoolList::BenchmarkWriter benchmarkWriter = nullptr;

bool inRange(int value, int min, int max) { return value >= min && value <= max; }

} // namespace


void PoolList::load(const IConfigReader &reader)
{
    m_data.clear();

    const rapidjson::Value &benchmark = reader.getObject(kBenchmark);
    m_benchmark = benchmarkReader && benchmark.IsObject() ? benchmarkReader(benchmark, reader.getBool(kDmi, true))
                                                          : nullptr;
    if (m_benchmark) {
        m_data.emplace_back(m_benchmark);
        return;
    }

    const rapidjson::Value &pools = reader.getArray(kPools);
    if (!pools.IsArray()) {
        return;
    }

    for (const auto &value : pools.GetArray()) {
        if (!value.IsObject()) {
            continue;
        }

        PoolEntry entry(value);
        if (entry.isValid()) {
            m_data.push_back(std::move(entry));
        }
    }

    setDonateLevel(reader.getInt(kDonateLevel, kDefaultDonateLevel));
    setDonateOverProxy(reader.getInt(kDonateOverProxy, kDefaultDonateOverProxy));
    setRetries(reader.getInt(kRetries, kDefaultRetries));
    setRetryPause(reader.getInt(kRetryPause, kDefaultRetryPause));
}


void PoolList::toJSON(rapidjson::Document &doc, rapidjson::Value &out) const
{
    using rapidjson::StringRef;
    auto &allocator = doc.GetAllocator();

    if (m_benchmark) {
        out.AddMember(StringRef(kBenchmark),
                      benchmarkWriter ? benchmarkWriter(m_benchmark, doc) : rapidjson::Value(rapidjson::kNullType),
                      allocator);
        return;
    }

    rapidjson::Value pools(rapidjson::kArrayType);
    for (const auto &entry : m_data) {
        pools.PushBack(entry.toJSON(doc), allocator);
    }

    out.AddMember(StringRef(kDonateLevel),     m_donateLevel, allocator);
    out.AddMember(StringRef(kDonateOverProxy), m_donateOverProxy, allocator);
    out.AddMember(StringRef(kPools),           pools, allocator);
    out.AddMember(StringRef(kRetries),         m_retries, allocator);
    out.AddMember(StringRef(kRetryPause),      m_retryPause, allocator);
}


size_t PoolList::active() const
{
    size_t count = 0;
    for (const auto &entry : m_data) {
        count += entry.isEnabled() ? 1 : 0;
    }

    return count;
}


int PoolList::donateLevel() const
{
    return m_benchmark ? 0 : m_donateLevel;
}


bool PoolList::isEqual(const PoolList &other) const
{
    return m_data.size() == other.m_data.size() && m_retries == other.m_retries
           && m_retryPause == other.m_retryPause && m_data == other.m_data;
}


PoolList::StrategyKind PoolList::strategyKind() const
{
    return active() == 1 ? STRATEGY_FIXED : STRATEGY_FAILOVER;
}


std::vector<PoolEntry> PoolList::enabledEntries() const
{
    std::vector<PoolEntry> out;
    for (const auto &entry : m_data) {
        if (entry.isEnabled()) {
            out.push_back(entry);
        }
    }

    return out;
}


IPoolStrategy *PoolList::createStrategy(IPoolStrategyListener *listener) const
{
    if (!strategyFactory) {
        return nullptr;
    }

    return strategyFactory(strategyKind(), enabledEntries(), m_retryPause, m_retries, listener);
}


void PoolList::print() const
{
    size_t number = 1;
    for (const auto &entry : m_data) {
        Logger::printRaw("\x1b[1;32m * \x1b[0m\x1b[1;37mPOOL #%-7zu\x1b[0m%s", number++, entry.printableName().c_str());
    }
}


void PoolList::setDonateLevel(int level)
{
    if (inRange(level, kMinDonateLevel, kMaxDonateLevel)) {
        m_donateLevel = level;
    }
}


void PoolList::setDonateOverProxy(int mode)
{
    if (inRange(mode, 0, 2)) {
        m_donateOverProxy = mode;
    }
}


void PoolList::setRetries(int retries)
{
    if (inRange(retries, 1, 1000)) {
        m_retries = retries;
    }
}


void PoolList::setRetryPause(int seconds)
{
    if (inRange(seconds, 1, 3600)) {
        m_retryPause = seconds;
    }
}


void PoolList::setStrategyFactory(StrategyFactory factory)
{
    strategyFactory = factory;
}


void PoolList::setBenchmarkCodec(BenchmarkReader reader, BenchmarkWriter writer)
{
    benchmarkReader = reader;
    benchmarkWriter = writer;
}

} // namespace corvex
