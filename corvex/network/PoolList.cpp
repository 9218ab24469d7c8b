/*
 * Reads the pool part of the configuration into a PoolList, writes it back and turns it into a
 * connection strategy. The key table below gives each root key its type and range, and the setters
 * check values against those same keys. Strategy creation and benchmark reading go through
 * function pointers that other modules install with setStrategyFactory() and setBenchmarkCodec().
 * Until they are installed, createStrategy() returns null and the "benchmark" key is ignored.
 */
#include "corvex/network/PoolList.h"

#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/IConfigReader.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

using K = ConfigKey;

// Every root key the list reads. The ranges declared here are the ones the set...() methods
// enforce through inRange(), so "retries" accepts 1 to 1000.
constexpr ConfigKey kKeys[] = {
    K::make("pools", K::Array, "it is not used").of(&PoolEntry::kShape),
    K::make("donate-level", K::Int, "1 is used").range(PoolList::kMinDonateLevel, PoolList::kMaxDonateLevel)
        .fromOption("--donate-level"),
    K::make("donate-over-proxy", K::Int, "1 is used").range(0, 2).fromOption("--donate-over-proxy"),
    K::make("retries", K::Int, "5 is used").range(1, 1000).fromOption("-r/--retries"),
    K::make("retry-pause", K::Int, "5 is used").range(1, 3600).fromOption("-R/--retry-pause")
        .says("1 to 3600 seconds"),
    K::make("benchmark", K::Object, "it is not used"),
    K::make("dmi", K::Bool, "true is used"),
};

// Each key is looked up by name in kKeys as a constant expression, so the table stays the one
// place that declares them.
constexpr const ConfigKey &kPools           = pick(kKeys, "pools");
constexpr const ConfigKey &kDonateLevel     = pick(kKeys, "donate-level");
constexpr const ConfigKey &kDonateOverProxy = pick(kKeys, "donate-over-proxy");
constexpr const ConfigKey &kRetries         = pick(kKeys, "retries");
constexpr const ConfigKey &kRetryPause      = pick(kKeys, "retry-pause");
constexpr const ConfigKey &kBenchmark       = pick(kKeys, "benchmark");
constexpr const ConfigKey &kDmi             = pick(kKeys, "dmi");

// Hooks that stay null until another module installs them. load(), toJSON() and createStrategy()
// each test theirs before calling it.
PoolList::StrategyFactory strategyFactory = nullptr;
PoolList::BenchmarkReader benchmarkReader = nullptr;
PoolList::BenchmarkWriter benchmarkWriter = nullptr;

// Asks the key whether it takes the value as a JSON integer. The setters rely on this to reject
// values outside the range the key declares.
bool inRange(const ConfigKey &key, int value)
{
    return key.takes(rapidjson::Value(value));
}

} // namespace


const ConfigShape PoolList::kShape(kKeys);


void PoolList::load(const IConfigReader &reader)
{
    // Entries from an earlier load are dropped first, so a reload never duplicates pools.
    m_data.clear();

    const rapidjson::Value *benchmark = kBenchmark.find(reader);
    // A benchmark run replaces the pool list: it becomes the only entry, and the remaining keys
    // are not read. The donate and retry settings therefore keep their previous values.
    m_benchmark = benchmarkReader && benchmark ? benchmarkReader(*benchmark, kDmi.getBool(reader, true)) : nullptr;
    if (m_benchmark) {
        m_data.emplace_back(m_benchmark);
        return;
    }

    const rapidjson::Value *pools = kPools.find(reader);
    if (!pools) {
        return;
    }

    for (const auto &value : pools->GetArray()) {
        // Items that are not objects, and entries failing isValid(), are skipped without a
        // message, so the list may end up empty.
        if (!value.IsObject()) {
            continue;
        }

        PoolEntry entry(value);
        if (entry.isValid()) {
            m_data.push_back(std::move(entry));
        }
    }

    // Each setter drops out-of-range values, so "donate-level": 0 leaves the level at its previous
    // value rather than setting it to 0.
    setDonateLevel(static_cast<int>(kDonateLevel.getInt(reader, kDefaultDonateLevel)));
    setDonateOverProxy(static_cast<int>(kDonateOverProxy.getInt(reader, kDefaultDonateOverProxy)));
    setRetries(static_cast<int>(kRetries.getInt(reader, kDefaultRetries)));
    setRetryPause(static_cast<int>(kRetryPause.getInt(reader, kDefaultRetryPause)));
}


void PoolList::toJSON(rapidjson::Document &doc, rapidjson::Value &out) const
{
    using rapidjson::StringRef;
    auto &allocator = doc.GetAllocator();

    // In benchmark mode only the benchmark object is written, or null when no writer is installed.
    if (m_benchmark) {
        out.AddMember(StringRef(kBenchmark.name),
                      benchmarkWriter ? benchmarkWriter(m_benchmark, doc) : rapidjson::Value(rapidjson::kNullType),
                      allocator);
        return;
    }

    rapidjson::Value pools(rapidjson::kArrayType);
    for (const auto &entry : m_data) {
        pools.PushBack(entry.toJSON(doc), allocator);
    }

    // StringRef does not copy the name; the key names are constants that outlive doc.
    out.AddMember(StringRef(kDonateLevel.name),     m_donateLevel, allocator);
    out.AddMember(StringRef(kDonateOverProxy.name), m_donateOverProxy, allocator);
    out.AddMember(StringRef(kPools.name),           pools, allocator);
    out.AddMember(StringRef(kRetries.name),         m_retries, allocator);
    out.AddMember(StringRef(kRetryPause.name),      m_retryPause, allocator);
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
    // A benchmark run never donates, whatever donate-level holds.
    return m_benchmark ? 0 : m_donateLevel;
}


bool PoolList::isEqual(const PoolList &other) const
{
    return m_data.size() == other.m_data.size() && m_retries == other.m_retries
           && m_retryPause == other.m_retryPause && m_data == other.m_data;
}


PoolList::StrategyKind PoolList::strategyKind() const
{
    // Three entries with exactly one enabled give STRATEGY_FIXED; zero or two enabled give
    // STRATEGY_FAILOVER.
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

    // Only enabled entries are passed, in list order, together with the retry settings.
    return strategyFactory(strategyKind(), enabledEntries(), m_retryPause, m_retries, listener);
}


void PoolList::print() const
{
    size_t number = 1;
    for (const auto &entry : m_data) {
        // Numbering starts at 1 and counts every entry, whether it is enabled or not.
        Logger::printRaw("\x1b[1;32m * \x1b[0m\x1b[1;37mPOOL #%-7zu\x1b[0m%s", number++, entry.printableName().c_str());
    }
}


void PoolList::setDonateLevel(int level)
{
    if (inRange(kDonateLevel, level)) {
        m_donateLevel = level;
    }
}


void PoolList::setDonateOverProxy(int mode)
{
    if (inRange(kDonateOverProxy, mode)) {
        m_donateOverProxy = mode;
    }
}


void PoolList::setRetries(int retries)
{
    if (inRange(kRetries, retries)) {
        m_retries = retries;
    }
}


void PoolList::setRetryPause(int seconds)
{
    if (inRange(kRetryPause, seconds)) {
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
