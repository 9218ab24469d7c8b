#pragma once

#include <rapidjson/document.h>

#include "corvex/network/PoolUrl.h"

namespace corvex {

// The "socks5" setting of a pool: a URL text, or an unsigned number that is
// a local port alone (1 to 65535). Usable with a port and no scheme or the
// socks5 scheme; an empty host then means 127.0.0.1.
class SocksProxyUrl : public PoolUrl
{
public:
    SocksProxyUrl();
    explicit SocksProxyUrl(const rapidjson::Value &value);

    bool isValid() const;
    const char *host() const;

    // The URL text for a usable proxy with a host, else its port; null when not usable.
    rapidjson::Value toJSON(rapidjson::Document &doc) const;
};

} // namespace corvex
