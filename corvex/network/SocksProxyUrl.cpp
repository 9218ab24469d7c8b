/*
 * Reads a pool's SOCKS5 proxy setting, given as a URL text or a bare port number, and writes it
 * back in the same form. It is usable only with a nonzero port and either no scheme or the socks5
 * scheme.
 */
#include "corvex/network/SocksProxyUrl.h"

namespace corvex {

SocksProxyUrl::SocksProxyUrl()
{
    // Port 0 rather than PoolUrl's 3333 keeps an unset proxy unusable.
    m_port = 0;
}


SocksProxyUrl::SocksProxyUrl(const rapidjson::Value &value) :
    SocksProxyUrl()
{
    if (value.IsString()) {
        // A failed parse drops any fields it had already set.
        if (!parse(value.GetString())) {
            *this = SocksProxyUrl();
        }
    }
    else if (value.IsUint() && value.GetUint() <= 65535) {
        // A bare number sets only the port: the host stays empty, and host() gives 127.0.0.1. A
        // value of 0 stays unusable.
        m_port = static_cast<uint16_t>(value.GetUint());
    }
}


bool SocksProxyUrl::isValid() const
{
    // A stratum or daemon scheme makes the proxy unusable even with a port.
    return m_port != 0 && (m_scheme == SCHEME_NONE || m_scheme == SCHEME_SOCKS5);
}


const char *SocksProxyUrl::host() const
{
    if (m_host.isEmpty() && isValid()) {
        return "127.0.0.1";
    }

    return m_host.data();
}


rapidjson::Value SocksProxyUrl::toJSON(rapidjson::Document &doc) const
{
    if (!isValid()) {
        return rapidjson::Value(rapidjson::kNullType);
    }

    if (!m_host.isEmpty()) {
        return m_url.toJSON(doc);
    }

    return rapidjson::Value(static_cast<unsigned>(m_port));
}

} // namespace corvex
