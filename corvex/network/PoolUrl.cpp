/*
 * Parses a pool address text into a TLS flag, a scheme, a host and a port, or builds one from
 * those parts. parse looks for a scheme prefix only when the text contains "://". It then splits
 * the host from the port text at a colon, stepping past a bracketed IPv6 host first, and hands the
 * port text to readPort. Once the scheme and the start of the host check out, the whole text is
 * stored as the URL. isEqual compares all five fields, and toJSON gives back the stored text.
 */
#include "corvex/network/PoolUrl.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "corvex/runtime/PortText.h"

namespace corvex {

namespace {

// One accepted scheme prefix, with the TLS setting and scheme it implies.
struct Prefix
{
    const char *text;
    bool tls;
    PoolUrl::Scheme scheme;
};

constexpr Prefix kPrefixes[] = {
    {"stratum+tcp://", false, PoolUrl::SCHEME_STRATUM},
    {"stratum+ssl://", true, PoolUrl::SCHEME_STRATUM},
    {"socks5://", false, PoolUrl::SCHEME_SOCKS5},
    {"daemon+https://", true, PoolUrl::SCHEME_DAEMON},
    {"daemon+http://", false, PoolUrl::SCHEME_DAEMON},
};


// The port that fills the rest of the address; 0 (unusable) unless it is
// digits alone from 1 to 65535.
uint16_t readPort(const char *text)
{
    uint16_t port = 0;
    return PortText::read(text, &port) == PortText::kValid ? port : 0;
}

} // namespace


PoolUrl::PoolUrl(const char *text)
{
    parse(text);
}


PoolUrl::PoolUrl(const char *host, uint16_t port, bool tls, Scheme scheme) :
    m_tls(tls),
    m_scheme(scheme),
    m_host(host),
    m_port(port)
{
    m_url = (std::string(host ? host : "") + ":" + std::to_string(port)).c_str();
}


bool PoolUrl::parse(const char *text)
{
    if (!text) {
        return false;
    }

    const char *rest = text;
    if (strstr(text, "://")) {
        const Prefix *found = nullptr;
        for (const auto &prefix : kPrefixes) {
            if (strncasecmp(text, prefix.text, strlen(prefix.text)) == 0) {
                found = &prefix;
                break;
            }
        }

        if (!found) {
            return false;
        }

        m_tls    = found->tls;
        m_scheme = found->scheme;
        rest     = text + strlen(found->text);
    }
    else {
        m_tls    = false;
        m_scheme = SCHEME_NONE;
    }

    if (*rest == '\0' || *rest == '/') {
        return false;
    }

    // The stored URL keeps the scheme prefix as written.
    m_url = text;

    if (*rest == '[') {
        const char *close = strchr(rest, ']');
        if (!close) {
            return false;
        }

        // The colon is searched from the closing bracket on, so the colons inside the address are
        // skipped: "[::1]:3333" gives host "::1" and port text "3333". A bracketed host with no
        // port fails.
        const char *colon = strchr(close, ':');
        if (!colon) {
            return false;
        }

        m_host = String(rest + 1, static_cast<size_t>(close - rest - 1));
        m_port = readPort(colon + 1);

        return true;
    }

    const char *colon = strchr(rest, ':');
    if (!colon) {
        // With no colon the port keeps its current value, 3333 on a new object.
        m_host = rest;
        return true;
    }

    // The first colon splits the text, so "h:1:2" gives host "h" and port text "1:2".
    m_host = String(rest, static_cast<size_t>(colon - rest));
    m_port = readPort(colon + 1);

    return true;
}


bool PoolUrl::isEqual(const PoolUrl &other) const
{
    return m_tls == other.m_tls && m_scheme == other.m_scheme && m_host == other.m_host && m_url == other.m_url
           && m_port == other.m_port;
}


rapidjson::Value PoolUrl::toJSON(rapidjson::Document &doc) const
{
    if (m_url.isEmpty()) {
        return rapidjson::Value(rapidjson::kNullType);
    }

    return m_url.toJSON(doc);
}

} // namespace corvex
