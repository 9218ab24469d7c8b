#include "corvex/network/DnsSettings.h"

#include "corvex/runtime/JsonFields.h"

namespace corvex {

DnsSettings DnsSettings::s_current;


DnsSettings::DnsSettings(const rapidjson::Value &value)
{
    if (!value.IsObject()) {
        return;
    }

    m_ipv6 = JsonFields::getBool(value, "ipv6", m_ipv6);

    const uint32_t ttl = JsonFields::getUint(value, "ttl", m_ttl);
    m_ttl = ttl > 0 ? ttl : 1;
}


rapidjson::Value DnsSettings::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value obj(rapidjson::kObjectType);
    obj.AddMember("ipv6", m_ipv6, allocator);
    obj.AddMember("ttl", m_ttl, allocator);

    return obj;
}

} // namespace corvex
