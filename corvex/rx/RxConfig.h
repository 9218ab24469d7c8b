#pragma once
// The "randomx" section of the configuration: dataset initialisation threads, the dataset mode
// and the NUMA nodes that hold datasets. read() leaves every field as it was when the value is
// not an object; toJSON() writes the section back with its fixed key order.
// Errors: read answers false for a value that is not an object; an unknown mode name reads as auto.

#include <cstdint>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/runtime/ConfigKey.h"

namespace corvex {

class RxConfig
{
public:
    enum Mode : uint32_t {
        MODE_AUTO  = 0,   // dataset when the machine has enough memory
        MODE_FAST  = 1,   // always try the dataset
        MODE_LIGHT = 2,   // cache only
    };

    // The section's keys.
    static const ConfigShape kShape;

    bool read(const rapidjson::Value &value);
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    static Mode readMode(const rapidjson::Value &value);
    static const char *modeName(Mode mode);
    const char *modeName() const { return modeName(m_mode); }

    // The explicit node list, else the CPU's nodes when NUMA is on and there is more than one,
    // else empty (one dataset for the machine).
    std::vector<uint32_t> nodeset(const std::vector<uint32_t> &cpuNodeIndexes) const;
    // Dataset initialisation threads: the configured count, or `limit` percent of the logical
    // processors (nearest, at least 1; all of them when limit > 99).
    uint32_t threads(uint32_t limit, uint32_t logicalProcessors) const;
    uint32_t threads(uint32_t limit = 100) const;

    Mode mode() const { return m_mode; }
    bool isOneGbPages() const { return m_oneGbPages; }
    bool rdmsr() const { return m_rdmsr; }
    bool cacheQos() const { return m_cacheQos; }
    bool numa() const { return m_numa; }
    int32_t initThreads() const { return m_threads; }
    int32_t initAvx2() const { return m_initAvx2; }
    int32_t scratchpadPrefetchMode() const { return m_scratchpadPrefetchMode; }
    const std::vector<uint32_t> &nodes() const { return m_nodes; }

    void setMode(Mode mode) { m_mode = mode; }
    void setThreads(int32_t threads) { m_threads = threads; }

private:
    bool m_cacheQos                 = false;
    bool m_oneGbPages               = false;
    bool m_rdmsr                    = true;
    int32_t m_threads               = -1;
    int32_t m_initAvx2              = -1;
    Mode m_mode                     = MODE_AUTO;
    int32_t m_scratchpadPrefetchMode = 1;
    bool m_numa                     = true;
    std::vector<uint32_t> m_nodes;
};

} // namespace corvex
