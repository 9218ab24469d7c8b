#include "corvex/runtime/HttpApiSettings.h"

#include <cstring>

#include "corvex/runtime/JsonFields.h"

namespace corvex {

namespace {

bool sameText(const String &a, const String &b)
{
    return a.size() == b.size() && (a.isEmpty() || memcmp(a.data(), b.data(), a.size()) == 0);
}

rapidjson::Value textOrNull(const String &text, rapidjson::Document &doc)
{
    return text.isEmpty() ? rapidjson::Value(rapidjson::kNullType) : text.toJSON(doc);
}

} // namespace


HttpApiSettings::HttpApiSettings() : m_host(kDefaultHost) {}


HttpApiSettings::HttpApiSettings(const rapidjson::Value &value) : HttpApiSettings()
{
    if (!value.IsObject()) {
        return;
    }

    m_enabled     = JsonFields::getBool(value, "enabled", false);
    m_restricted  = JsonFields::getBool(value, "restricted", true);
    m_host        = JsonFields::getString(value, "host", kDefaultHost);
    m_accessToken = JsonFields::getString(value, "access-token", nullptr);

    const rapidjson::Value &port = JsonFields::getValue(value, "port");
    m_port = (port.IsInt64() && port.GetInt64() >= 0 && port.GetInt64() <= 65535) ? static_cast<uint16_t>(port.GetInt64())
                                                                                  : 0;
}


rapidjson::Value HttpApiSettings::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value obj(rapidjson::kObjectType);

    obj.AddMember("enabled", m_enabled, allocator);
    obj.AddMember("host", textOrNull(m_host, doc), allocator);
    obj.AddMember("port", m_port, allocator);
    obj.AddMember("access-token", textOrNull(m_accessToken, doc), allocator);
    obj.AddMember("restricted", m_restricted, allocator);

    return obj;
}


bool HttpApiSettings::isEqual(const HttpApiSettings &other) const
{
    return m_enabled == other.m_enabled && m_restricted == other.m_restricted && m_port == other.m_port &&
           sameText(m_host, other.m_host) && sameText(m_accessToken, other.m_accessToken);
}

} // namespace corvex
