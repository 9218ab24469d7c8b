/*
 * Splits a resolver result chain into IPv4 and IPv6 vectors and picks one address from them for a
 * connection.
 */
#include "corvex/network/DnsAddressList.h"

#include <cstdlib>
#include <netdb.h>

#include "corvex/network/DnsSettings.h"

namespace corvex {

void DnsAddressList::parse(const addrinfo *result)
{
    clear();

    // A first pass counts each family so the reserves below avoid regrowth during the second pass.
    size_t v4 = 0;
    size_t v6 = 0;
    for (const addrinfo *p = result; p; p = p->ai_next) {
        v4 += p->ai_family == AF_INET;
        v6 += p->ai_family == AF_INET6;
    }

    m_ipv4.reserve(v4);
    m_ipv6.reserve(v6);

    for (const addrinfo *p = result; p; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            m_ipv4.emplace_back(p);
        }
        else if (p->ai_family == AF_INET6) {
            m_ipv6.emplace_back(p);
        }
    }
}


size_t DnsAddressList::count(int kind) const
{
    if (kind == DnsAddress::KIND_IPV4) {
        return m_ipv4.size();
    }

    if (kind == DnsAddress::KIND_IPV6) {
        return m_ipv6.size();
    }

    return m_ipv4.size() + m_ipv6.size();
}


void DnsAddressList::clear()
{
    m_ipv4.clear();
    m_ipv6.clear();
}


DnsAddress &DnsAddressList::pick(int kind)
{
    // Shared by every list; it is reset before each return, so a caller's changes to it do not
    // carry over.
    static DnsAddress empty;

    if (isEmpty()) {
        empty = DnsAddress();
        return empty;
    }

    // Example: kind 0, one IPv4, two IPv6 and the ipv6 setting off picks IPv4, and that single
    // entry is returned directly.
    const bool useIPv6 = !m_ipv6.empty() &&
                         (kind == DnsAddress::KIND_IPV6 || m_ipv4.empty() || DnsSettings::current().isIPv6());

    auto &list = useIPv6 ? m_ipv6 : m_ipv4;
    if (list.size() == 1) {
        return list.front();
    }

    // Example: three entries and rand() returning 7 give index 7 % 3 = 1.
    return list[static_cast<size_t>(rand()) % list.size()];
}

} // namespace corvex
