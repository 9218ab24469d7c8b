/*
 * Reads, writes and compares the HTTP API settings. kKeys describes each member's name, type,
 * fallback and command-line option, and kShape is built from the same table. The constructor
 * starts from the defaults, then takes each member through its key, and toJSON writes the members
 * back under the same names.
 */
#include "corvex/runtime/HttpApiSettings.h"

#include <cstring>

#include "corvex/runtime/ConfigKey.h"

namespace corvex {

namespace {

using K = ConfigKey;

constexpr ConfigKey kKeys[] = {
    K::make("enabled", K::Bool, "false is used").fromOption("--http-enabled"),
    K::make("host", K::Text, "127.0.0.1 is used").fromOption("--http-host"),
    K::make("port", K::Int, "the HTTP API is not started").range(0, 65535).needed().fromOption("--http-port")
        .says("0 to 65535 (0: a free port the system picks)"),
    K::make("access-token", K::Text, "the HTTP API is not started").needed().fromOption("--http-access-token"),
    K::make("restricted", K::Bool, "true is used").fromOption("--http-no-restricted"),
};

// References into kKeys picked by name, so each member name is written once, in the table.
constexpr const ConfigKey &kEnabled     = pick(kKeys, "enabled");
constexpr const ConfigKey &kHost        = pick(kKeys, "host");
constexpr const ConfigKey &kPort        = pick(kKeys, "port");
constexpr const ConfigKey &kAccessToken = pick(kKeys, "access-token");
constexpr const ConfigKey &kRestricted  = pick(kKeys, "restricted");

bool sameText(const String &a, const String &b)
{
    // An empty text skips memcmp, so a null String and an empty one compare equal without reading
    // either buffer.
    return a.size() == b.size() && (a.isEmpty() || memcmp(a.data(), b.data(), a.size()) == 0);
}

rapidjson::Value textOrNull(const String &text, rapidjson::Document &doc)
{
    // An empty host or token is written as JSON null, never as an empty string.
    return text.isEmpty() ? rapidjson::Value(rapidjson::kNullType) : text.toJSON(doc);
}

} // namespace


const ConfigShape HttpApiSettings::kShape(kKeys);


HttpApiSettings::HttpApiSettings() : m_host(kDefaultHost) {}


HttpApiSettings::HttpApiSettings(const rapidjson::Value &value) : HttpApiSettings()
{
    if (!value.IsObject()) {
        return;
    }

    // A port or a token that cannot be used keeps the API closed rather
    // than open it elsewhere or without the token.
    m_enabled     = kEnabled.getBool(value, false) && kShape.isUsable(value);
    m_restricted  = kRestricted.getBool(value, true);
    m_host        = kHost.getText(value, kDefaultHost);
    m_accessToken = kAccessToken.getText(value, nullptr);
    // The default 0 passed here is also the value that lets the system pick the port.
    m_port        = static_cast<uint16_t>(kPort.getUint(value, 0));
}


rapidjson::Value HttpApiSettings::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value obj(rapidjson::kObjectType);

    // StringRef stores a pointer to the key's name without copying it; the names are literals in
    // kKeys, so they outlive doc.
    obj.AddMember(rapidjson::StringRef(kEnabled.name), m_enabled, allocator);
    obj.AddMember(rapidjson::StringRef(kHost.name), textOrNull(m_host, doc), allocator);
    obj.AddMember(rapidjson::StringRef(kPort.name), m_port, allocator);
    obj.AddMember(rapidjson::StringRef(kAccessToken.name), textOrNull(m_accessToken, doc), allocator);
    obj.AddMember(rapidjson::StringRef(kRestricted.name), m_restricted, allocator);

    return obj;
}


bool HttpApiSettings::isEqual(const HttpApiSettings &other) const
{
    return m_enabled == other.m_enabled && m_restricted == other.m_restricted && m_port == other.m_port &&
           sameText(m_host, other.m_host) && sameText(m_accessToken, other.m_accessToken);
}

} // namespace corvex
