#pragma once

#include <cstdint>
#include <memory>

namespace corvex {

class DnsAddressList;
class DnsRequest;
class IDnsResolveListener;
class String;

// The lookups of one host name with their cache.
class IDnsBackend
{
public:
    virtual ~IDnsBackend() = default;

    virtual const DnsAddressList &records() const = 0;
    // ttl in ms; the listener may be called before this returns.
    virtual std::shared_ptr<DnsRequest> resolve(const String &host, IDnsResolveListener *listener, uint64_t ttl) = 0;
};

} // namespace corvex
