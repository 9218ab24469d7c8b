/*
 * Reads and writes the "randomx" configuration section through a table of ConfigKey descriptions,
 * each found by name at compile time with pick. read passes each field's current value as the
 * default, so keys absent from the input keep earlier values. Light mode ends read before the NUMA
 * and prefetch keys. nodeset and threads turn the settings into the nodes that get datasets and
 * the initialisation thread count.
 */
#include "corvex/rx/RxConfig.h"

#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/JsonFields.h"

#include <cmath>
#include <thread>

namespace corvex {

namespace {

// Indexed by Mode, so the order must stay auto, fast, light to match the enum values 0, 1 and 2.
const char *const kModeNames[] = { "auto", "fast", "light" };

using K = ConfigKey;

constexpr ConfigKey kKeys[] = {
    K::make("init", K::Int, "-1 (automatic) is used").range(INT32_MIN, INT32_MAX).fromOption("--randomx-init")
        .says("a number of threads (0 or less: automatic)"),
    K::make("init-avx2", K::Int, "-1 is used").range(INT32_MIN, INT32_MAX),
    K::make("mode", K::Int | K::Text, "auto is used").range(0, RxConfig::MODE_LIGHT).clamp(UINT32_MAX, "light is used")
        .oneOf("auto|fast|light").fromOption("--randomx-mode").says("auto, fast or light (or 0, 1 or 2)"),
    K::make("1gb-pages", K::Bool, "false is used").fromOption("--randomx-1gb-pages"),
    K::make("rdmsr", K::Bool, "true is used").fromOption("--randomx-no-rdmsr"),
    K::make("wrmsr", K::Bool | K::Int, "false is used").range(INT32_MIN, INT32_MAX).fromOption("--randomx-wrmsr"),
    K::make("cache_qos", K::Bool, "false is used").fromOption("--randomx-cache-qos"),
    K::make("numa", K::Bool | K::Array, "true is used").fromOption("--randomx-no-numa")
        .says("true, false or an array of NUMA node numbers"),
    K::make("scratchpad_prefetch_mode", K::Int, "1 is used").range(0, 3),
};

constexpr const ConfigKey &kInit        = pick(kKeys, "init");
constexpr const ConfigKey &kInitAvx2    = pick(kKeys, "init-avx2");
constexpr const ConfigKey &kMode        = pick(kKeys, "mode");
constexpr const ConfigKey &kOneGbPages  = pick(kKeys, "1gb-pages");
constexpr const ConfigKey &kRdmsr       = pick(kKeys, "rdmsr");
constexpr const ConfigKey &kWrmsr       = pick(kKeys, "wrmsr");
constexpr const ConfigKey &kCacheQos    = pick(kKeys, "cache_qos");
constexpr const ConfigKey &kNuma        = pick(kKeys, "numa");
constexpr const ConfigKey &kPrefetch    = pick(kKeys, "scratchpad_prefetch_mode");

} // namespace


const ConfigShape RxConfig::kShape(kKeys);

bool RxConfig::read(const rapidjson::Value &value)
{
    if (!value.IsObject()) {
        return false;
    }

    // Each getter receives the current field as its fallback, so a missing or unusable key leaves
    // the field unchanged.
    m_threads  = static_cast<int32_t>(kInit.getInt(value, m_threads));
    m_initAvx2 = static_cast<int32_t>(kInitAvx2.getInt(value, m_initAvx2));
    // Read through readMode rather than a getter, so both a name and a number are accepted.
    m_mode     = readMode(JsonFields::getValue(value, kMode.name));
    m_rdmsr    = kRdmsr.getBool(value, m_rdmsr);
    m_cacheQos = kCacheQos.getBool(value, m_cacheQos);

    // Light mode turns NUMA off and returns before the numa and prefetch keys are read; m_nodes
    // keeps whatever it already held.
    if (m_mode == MODE_LIGHT) {
        m_numa = false;
        return true;
    }

    // A bool sets the flag. An array appends only its unsigned entries to m_nodes, without
    // clearing nodes from an earlier read.
    if (const rapidjson::Value *numa = kNuma.find(value)) {
        if (numa->IsBool()) {
            m_numa = numa->GetBool();
        }
        else {
            for (const rapidjson::Value &node : numa->GetArray()) {
                if (node.IsUint()) {
                    m_nodes.push_back(node.GetUint());
                }
            }
        }
    }

    m_scratchpadPrefetchMode = static_cast<int32_t>(kPrefetch.getInt(value, m_scratchpadPrefetchMode));

    return true;
}

rapidjson::Value RxConfig::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value obj(rapidjson::kObjectType);

    using rapidjson::StringRef;
    obj.AddMember(StringRef(kInit.name), m_threads, allocator);
    obj.AddMember(StringRef(kInitAvx2.name), m_initAvx2, allocator);
    obj.AddMember(StringRef(kMode.name), StringRef(modeName()), allocator);
    obj.AddMember(StringRef(kOneGbPages.name), m_oneGbPages, allocator);
    obj.AddMember(StringRef(kRdmsr.name), m_rdmsr, allocator);
    obj.AddMember(StringRef(kWrmsr.name), false, allocator);
    obj.AddMember(StringRef(kCacheQos.name), m_cacheQos, allocator);

    // Without an explicit node list, numa is written as a bool; otherwise it is written as the
    // list, as read accepts both.
    if (m_nodes.empty()) {
        obj.AddMember(StringRef(kNuma.name), m_numa, allocator);
    }
    else {
        rapidjson::Value nodes(rapidjson::kArrayType);
        for (uint32_t node : m_nodes) {
            nodes.PushBack(node, allocator);
        }
        obj.AddMember(StringRef(kNuma.name), nodes, allocator);
    }

    obj.AddMember(StringRef(kPrefetch.name), m_scratchpadPrefetchMode, allocator);
    return obj;
}

RxConfig::Mode RxConfig::readMode(const rapidjson::Value &value)
{
    // A value the key does not take, including an absent one, reads as auto.
    if (!kMode.takes(value)) {
        return MODE_AUTO;
    }
    if (value.IsString()) {
        // The word's position in "auto|fast|light" is the enum value.
        return static_cast<Mode>(kMode.wordIndex(value));
    }
    // Numbers above 2 clamp to light, so 7 reads as MODE_LIGHT.
    return value.GetUint() > MODE_LIGHT ? MODE_LIGHT : static_cast<Mode>(value.GetUint());
}

const char *RxConfig::modeName(Mode mode)
{
    // An out-of-range mode is named auto.
    return mode <= MODE_LIGHT ? kModeNames[mode] : kModeNames[MODE_AUTO];
}

std::vector<uint32_t> RxConfig::nodeset(const std::vector<uint32_t> &cpuNodeIndexes) const
{
    // An explicit list wins even when numa is false. With NUMA on and a single CPU node, the
    // answer is empty, meaning one dataset.
    if (!m_nodes.empty()) {
        return m_nodes;
    }
    if (m_numa && cpuNodeIndexes.size() > 1) {
        return cpuNodeIndexes;
    }
    return {};
}

uint32_t RxConfig::threads(uint32_t limit, uint32_t logicalProcessors) const
{
    if (m_threads > 0) {
        return static_cast<uint32_t>(m_threads);
    }
    // Limit 10 on 4 processors gives round(0.4) = 0, raised to 1. Limit 50 on 6 gives 3.
    if (limit > 99) {
        return logicalProcessors;
    }
    const double count = std::round(limit * 0.01 * logicalProcessors);
    return count < 1.0 ? 1 : static_cast<uint32_t>(count);
}

uint32_t RxConfig::threads(uint32_t limit) const
{
    // hardware_concurrency answers 0 when the count is unknown, which is treated as one processor.
    const unsigned n = std::thread::hardware_concurrency();
    return threads(limit, n == 0 ? 1 : n);
}

} // namespace corvex
