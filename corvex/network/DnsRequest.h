#pragma once

namespace corvex {

class IDnsResolveListener;

// One caller's interest in a lookup. The caller holds it through a shared
// pointer; the backend keeps only a weak one, so dropping the request
// cancels delivery to that caller.
class DnsRequest
{
public:
    explicit DnsRequest(IDnsResolveListener *listener) : listener(listener) {}

    IDnsResolveListener *listener;
};

} // namespace corvex
