/*
 * Formats the client's current endpoint as text for connection logs.
 */
#include "vashmore/pool/PoolClient.h"

namespace dev
{
namespace eth
{
std::string endpointText(const boost::asio::ip::tcp::endpoint& ep)
{
    const auto& a = ep.address();
    // Brackets keep an IPv6 address's own colons apart from the port separator.
    std::string addr = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
    return addr + ":" + std::to_string(ep.port());
}

std::string PoolClient::ActiveEndPoint()
{
    // The leading space and brackets let the manager append this directly to a host name.
    return m_connected ? " [" + endpointText(m_endpoint) + "]" : std::string();
}

}  // namespace eth
}  // namespace dev
