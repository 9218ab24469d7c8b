/*
 * Declares the two "dns" configuration keys with their options and range, and reads or writes the
 * section.
 */
#include "corvex/network/DnsSettings.h"

#include "corvex/runtime/ConfigKey.h"

namespace corvex {

namespace {

using K = ConfigKey;

// ttl accepts 0 to UINT32_MAX seconds and can also come from --dns-ttl.
constexpr ConfigKey kKeys[] = {
    K::make("ipv6", K::Bool, "false is used").fromOption("--dns-ipv6"),
    K::make("ttl", K::Int, "30 is used").range(0, UINT32_MAX).fromOption("--dns-ttl").says("a number of seconds"),
};

constexpr const ConfigKey &kIpv6 = pick(kKeys, "ipv6");
constexpr const ConfigKey &kTtl  = pick(kKeys, "ttl");

} // namespace


const ConfigShape DnsSettings::kShape(kKeys);
DnsSettings DnsSettings::s_current;


DnsSettings::DnsSettings(const rapidjson::Value &value)
{
    if (!value.IsObject()) {
        return;
    }

    // The current value is the fallback, so a missing key keeps the default.
    m_ipv6 = kIpv6.getBool(value, m_ipv6);

    const uint32_t ttl = static_cast<uint32_t>(kTtl.getUint(value, m_ttl));
    // Example: "ttl": 0 is stored as 1, so the stored TTL is never 0.
    m_ttl = ttl > 0 ? ttl : 1;
}


rapidjson::Value DnsSettings::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value obj(rapidjson::kObjectType);
    obj.AddMember(rapidjson::StringRef(kIpv6.name), m_ipv6, allocator);
    obj.AddMember(rapidjson::StringRef(kTtl.name), m_ttl, allocator);

    return obj;
}

} // namespace corvex
