#include "corvex/rx/RxConfig.h"

#include "corvex/runtime/JsonFields.h"

#include <cmath>
#include <strings.h>
#include <thread>

namespace corvex {

namespace {

const char *const kModeNames[] = { "auto", "fast", "light" };

} // namespace

bool RxConfig::read(const rapidjson::Value &value)
{
    if (!value.IsObject()) {
        return false;
    }

    m_threads  = JsonFields::getInt(value, "init", m_threads);
    m_initAvx2 = JsonFields::getInt(value, "init-avx2", m_initAvx2);
    m_mode     = readMode(JsonFields::getValue(value, "mode"));
    m_rdmsr    = JsonFields::getBool(value, "rdmsr", m_rdmsr);
    m_cacheQos = JsonFields::getBool(value, "cache_qos", m_cacheQos);

    if (m_mode == MODE_LIGHT) {
        m_numa = false;
        return true;
    }

    const rapidjson::Value &numa = JsonFields::getValue(value, "numa");
    if (numa.IsArray()) {
        for (const rapidjson::Value &node : numa.GetArray()) {
            if (node.IsUint()) {
                m_nodes.push_back(node.GetUint());
            }
        }
    }
    else if (numa.IsBool()) {
        m_numa = numa.GetBool();
    }

    const int32_t prefetch = JsonFields::getInt(value, "scratchpad_prefetch_mode", m_scratchpadPrefetchMode);
    if (prefetch >= 0 && prefetch <= 3) {
        m_scratchpadPrefetchMode = prefetch;
    }

    return true;
}

rapidjson::Value RxConfig::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value obj(rapidjson::kObjectType);

    obj.AddMember("init", m_threads, allocator);
    obj.AddMember("init-avx2", m_initAvx2, allocator);
    obj.AddMember("mode", rapidjson::StringRef(modeName()), allocator);
    obj.AddMember("1gb-pages", m_oneGbPages, allocator);
    obj.AddMember("rdmsr", m_rdmsr, allocator);
    obj.AddMember("wrmsr", false, allocator);
    obj.AddMember("cache_qos", m_cacheQos, allocator);

    if (m_nodes.empty()) {
        obj.AddMember("numa", m_numa, allocator);
    }
    else {
        rapidjson::Value nodes(rapidjson::kArrayType);
        for (uint32_t node : m_nodes) {
            nodes.PushBack(node, allocator);
        }
        obj.AddMember("numa", nodes, allocator);
    }

    obj.AddMember("scratchpad_prefetch_mode", m_scratchpadPrefetchMode, allocator);
    return obj;
}

RxConfig::Mode RxConfig::readMode(const rapidjson::Value &value)
{
    if (value.IsUint()) {
        return static_cast<Mode>(std::min(value.GetUint(), static_cast<uint32_t>(MODE_LIGHT)));
    }
    if (value.IsString()) {
        for (uint32_t i = 0; i < 3; ++i) {
            if (strcasecmp(value.GetString(), kModeNames[i]) == 0) {
                return static_cast<Mode>(i);
            }
        }
    }
    return MODE_AUTO;
}

const char *RxConfig::modeName(Mode mode)
{
    return mode <= MODE_LIGHT ? kModeNames[mode] : kModeNames[MODE_AUTO];
}

std::vector<uint32_t> RxConfig::nodeset(const std::vector<uint32_t> &cpuNodeIndexes) const
{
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
    if (limit > 99) {
        return logicalProcessors;
    }
    const double count = std::round(limit * 0.01 * logicalProcessors);
    return count < 1.0 ? 1 : static_cast<uint32_t>(count);
}

uint32_t RxConfig::threads(uint32_t limit) const
{
    const unsigned n = std::thread::hardware_concurrency();
    return threads(limit, n == 0 ? 1 : n);
}

} // namespace corvex
