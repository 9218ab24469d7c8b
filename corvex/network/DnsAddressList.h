#pragma once

#include <cstddef>
#include <vector>

#include "corvex/network/DnsAddress.h"

struct addrinfo;

namespace corvex {

// The records of one lookup: IPv4 and IPv6 addresses, each in the order the
// system resolver returned them; other families are skipped.
class DnsAddressList
{
public:
    DnsAddressList() = default;

    // Empties both lists, then appends every IPv4/IPv6 entry of the result list.
    void parse(const addrinfo *result);

    bool isEmpty() const            { return m_ipv4.empty() && m_ipv6.empty(); }
    // Kind 1: IPv4 count, 2: IPv6 count, anything else: both.
    size_t count(int kind = 0) const;
    void clear();

    // One address at random: IPv6 when that list is not empty and the wanted
    // kind is 2, or no IPv4 exists, or the "ipv6" setting is on; else IPv4.
    // A static empty address (kind 0) when there are none. A single entry is
    // returned without drawing a random number.
    DnsAddress &pick(int kind = 0);

    const std::vector<DnsAddress> &ipv4() const { return m_ipv4; }
    const std::vector<DnsAddress> &ipv6() const { return m_ipv6; }

private:
    std::vector<DnsAddress> m_ipv4;
    std::vector<DnsAddress> m_ipv6;
};

} // namespace corvex
