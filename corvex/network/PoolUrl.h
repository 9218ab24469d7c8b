#pragma once

#include <cstdint>

#include <rapidjson/document.h>

#include "corvex/runtime/String.h"

namespace corvex {

// A parsed pool, node or proxy address: optional scheme prefix
// ("stratum+tcp://", "stratum+ssl://", "socks5://", "daemon+http://",
// "daemon+https://", case-insensitive), a host (IPv6 in brackets) and a port
// (3333 unless given). The port is digits alone from 1 to 65535 up to the
// end of the text; any other port text (a path, a second colon, a blank,
// 99999) reads as port 0, which makes the address unusable.
class PoolUrl
{
public:
    enum Scheme : int {
        SCHEME_NONE    = 0,
        SCHEME_STRATUM = 1,
        SCHEME_DAEMON  = 2,
        SCHEME_SOCKS5  = 3,
    };

    static constexpr uint16_t kDefaultPort = 3333;

    PoolUrl() = default;
    explicit PoolUrl(const char *text);
    PoolUrl(const char *host, uint16_t port, bool tls, Scheme scheme);

    bool parse(const char *text);

    bool isTLS() const              { return m_tls; }
    Scheme scheme() const           { return m_scheme; }
    const String &host() const      { return m_host; }
    const String &url() const       { return m_url; }
    uint16_t port() const           { return m_port; }

    // A host and a port other than 0.
    bool isValid() const            { return !m_host.isEmpty() && m_port != 0; }

    bool isEqual(const PoolUrl &other) const;
    bool operator==(const PoolUrl &other) const { return isEqual(other); }
    bool operator!=(const PoolUrl &other) const { return !isEqual(other); }

    // The address text, or null when empty.
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

protected:
    bool m_tls        = false;
    Scheme m_scheme   = SCHEME_NONE;
    String m_host;
    String m_url;
    uint16_t m_port   = kDefaultPort;
};

} // namespace corvex
