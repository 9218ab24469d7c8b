#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace corvex {

class DnsRequest;
class IDnsBackend;
class IDnsResolveListener;
class String;

// Cached asynchronous host-name lookups: one backend per host name, created
// on first use and kept for the life of the process. Event-loop thread only.
class DnsResolver
{
public:
    using BackendFactory = std::function<std::shared_ptr<IDnsBackend>(const String &host)>;

    // ttl 0 means the configured "ttl" setting. The listener may be called
    // before this returns (fresh cache). Drop the returned request to stop
    // delivery.
    static std::shared_ptr<DnsRequest> resolve(const String &host, IDnsResolveListener *listener, uint64_t ttl = 0);

    // Makes the backends of hosts not yet seen; null restores the event-loop
    // backend. For tests.
    static void setBackendFactory(BackendFactory factory);

    // Forgets every host and its cache. For tests.
    static void reset();
};

} // namespace corvex
