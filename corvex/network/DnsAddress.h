#pragma once

#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>

#include "corvex/runtime/String.h"

struct addrinfo;

namespace corvex {

// One resolved address: a socket address large enough for IPv6 and its kind
// (1 IPv4, 2 IPv6, 0 none).
class DnsAddress
{
public:
    enum Kind : int { KIND_NONE = 0, KIND_IPV4 = 1, KIND_IPV6 = 2 };

    DnsAddress() = default;
    // Copies the entry's socket address (28 bytes for IPv6, else 16).
    explicit DnsAddress(const addrinfo *entry);

    Kind kind() const                   { return m_kind; }
    bool isValid() const                { return m_kind != KIND_NONE; }
    const sockaddr *addr() const        { return reinterpret_cast<const sockaddr *>(&m_addr); }

    // Stores the port (network byte order) in the address; returns it.
    const sockaddr *setPort(uint16_t port);

    // The numeric address text.
    String text() const;

private:
    sockaddr_in6 m_addr{};
    Kind m_kind = KIND_NONE;
};

} // namespace corvex
