#pragma once

#include <cstdint>

#include <rapidjson/document.h>

#include "corvex/runtime/ConfigKey.h"

namespace corvex {

// The "dns" configuration section: prefer IPv6 records, and how long a
// successful lookup is reused (seconds; 0 is read as 1). One process-wide
// copy, replaced each time a configuration is read. Event-loop thread only.
class DnsSettings
{
public:
    static constexpr const char *kField = "dns";
    static constexpr uint32_t kDefaultTtl = 30;
    static const ConfigShape kShape;

    DnsSettings() = default;
    // A missing or mistyped key keeps its default.
    explicit DnsSettings(const rapidjson::Value &value);

    bool isIPv6() const     { return m_ipv6; }
    uint32_t ttl() const    { return m_ttl; }

    // {"ipv6": bool, "ttl": number}
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    static const DnsSettings &current()             { return s_current; }
    static void setCurrent(const DnsSettings &s)    { s_current = s; }

private:
    bool m_ipv6     = false;
    uint32_t m_ttl  = kDefaultTtl;

    static DnsSettings s_current;
};

} // namespace corvex
