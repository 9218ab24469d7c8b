/*
 * Keeps a process-wide map from host name to a shared backend. The backend is made on first use by
 * the factory, or is a UvDnsBackend when no factory is set. Each lookup is forwarded to it with a
 * TTL in milliseconds.
 */
#include "corvex/network/DnsResolver.h"

#include <map>

#include "corvex/network/DnsSettings.h"
#include "corvex/network/UvDnsBackend.h"
#include "corvex/runtime/String.h"

namespace corvex {

namespace {

std::map<String, std::shared_ptr<IDnsBackend>> &hosts()
{
    static std::map<String, std::shared_ptr<IDnsBackend>> map;
    return map;
}


DnsResolver::BackendFactory &factory()
{
    static DnsResolver::BackendFactory fn;
    return fn;
}

} // namespace


std::shared_ptr<DnsRequest> DnsResolver::resolve(const String &host, IDnsResolveListener *listener, uint64_t ttl)
{
    // operator[] inserts an empty pointer for a new host, which the next line fills.
    auto &backend = hosts()[host];
    if (!backend) {
        backend = factory() ? factory()(host) : std::make_shared<UvDnsBackend>();
    }

    // Kept alive for the call: a listener may reset the resolver.
    const std::shared_ptr<IDnsBackend> keep = backend;
    // Seconds to milliseconds: ttl 0 with the setting at 30 gives 30000.
    const uint64_t effective = ttl ? ttl : static_cast<uint32_t>(DnsSettings::current().ttl() * 1000u);

    return keep->resolve(host, listener, effective);
}


void DnsResolver::setBackendFactory(BackendFactory fn)
{
    factory() = std::move(fn);
}


void DnsResolver::reset()
{
    // Drops the map's references; a backend still held by a running resolve call lives until that
    // call returns.
    hosts().clear();
}

} // namespace corvex
