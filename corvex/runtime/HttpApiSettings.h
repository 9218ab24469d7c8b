#pragma once

#include <cstdint>

#include <rapidjson/document.h>

#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/String.h"

namespace corvex {

// The "http" section: the HTTP API's switch, access mode, bind address and
// token. Port 0 lets the system choose the port. A "port" outside 0 to 65535
// or not a number, or an "access-token" that is not a text, leaves the API
// off (kShape).
class HttpApiSettings
{
public:
    static constexpr const char *kDefaultHost = "127.0.0.1";
    static const ConfigShape kShape;

    HttpApiSettings();
    // Only an object is read; any other value keeps every default.
    explicit HttpApiSettings(const rapidjson::Value &value);

    bool isEnabled() const              { return m_enabled; }
    bool isRestricted() const           { return m_restricted; }
    const String &host() const          { return m_host; }
    const String &accessToken() const   { return m_accessToken; }
    uint16_t port() const               { return m_port; }

    // "enabled", "host", "port", "access-token", "restricted"; empty texts as null.
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    // All five fields equal; two empty texts are equal whether null or not.
    bool isEqual(const HttpApiSettings &other) const;

private:
    bool m_enabled      = false;
    bool m_restricted   = true;
    String m_host;
    String m_accessToken;
    uint16_t m_port     = 0;
};

} // namespace corvex
