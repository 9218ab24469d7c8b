/*
 * Copies one resolver entry into a fixed IPv6-sized socket address and records its family, so a
 * port can be stamped into it or its numeric text printed.
 */
#include "corvex/network/DnsAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>

namespace corvex {

DnsAddress::DnsAddress(const addrinfo *entry)
{
    // A null entry or address leaves a zeroed address of kind none.
    if (!entry || !entry->ai_addr) {
        return;
    }

    if (entry->ai_family == AF_INET6) {
        memcpy(&m_addr, entry->ai_addr, sizeof(sockaddr_in6));
        m_kind = KIND_IPV6;
    }
    else {
        memcpy(&m_addr, entry->ai_addr, sizeof(sockaddr_in));
        // Any other family still copies 16 bytes but is marked none, so isValid is false.
        m_kind = entry->ai_family == AF_INET ? KIND_IPV4 : KIND_NONE;
    }
}


const sockaddr *DnsAddress::setPort(uint16_t port)
{
    // sin_port and sin6_port share the same offset.
    m_addr.sin6_port = htons(port);

    return addr();
}


String DnsAddress::text() const
{
    char buf[46] = {};
    if (m_kind == KIND_IPV6) {
        inet_ntop(AF_INET6, &m_addr.sin6_addr, buf, 45);
    }
    else {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&m_addr)->sin_addr, buf, 16);
    }

    return String(buf);
}

} // namespace corvex
