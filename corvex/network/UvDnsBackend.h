#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include <uv.h>

#include "corvex/network/DnsAddressList.h"
#include "corvex/network/IDnsBackend.h"

namespace corvex {

// Lookups of one host name on the event loop's asynchronous getaddrinfo,
// with a cache that is reused for ttl ms after a completion. Requests that
// arrive while a lookup runs wait for it, so one host has at most one lookup
// in flight. The lookup carries only this backend's registry key: a
// completion that arrives after the backend is gone is dropped.
// Event-loop thread only.
class UvDnsBackend : public IDnsBackend
{
public:
    // Signature of uv_getaddrinfo; replaceable so tests never resolve real names.
    using LookupFn = int (*)(uv_loop_t *loop, uv_getaddrinfo_t *req, uv_getaddrinfo_cb cb, const char *node,
                             const char *service, const struct addrinfo *hints);

    UvDnsBackend();
    ~UvDnsBackend() override;

    UvDnsBackend(const UvDnsBackend &)            = delete;
    UvDnsBackend &operator=(const UvDnsBackend &) = delete;

    const DnsAddressList &records() const override  { return m_records; }
    std::shared_ptr<DnsRequest> resolve(const String &host, IDnsResolveListener *listener, uint64_t ttl) override;

    int status() const                  { return m_status; }
    bool isResolving() const            { return m_req != nullptr; }

    static void setLookupFunction(LookupFn fn);   // null restores uv_getaddrinfo
    static size_t registrySize();

private:
    static void onResolved(uv_getaddrinfo_t *req, int status, addrinfo *res);
    void done(int status);

    DnsAddressList m_records;
    int m_status            = 0;
    uint64_t m_ts           = 0;
    std::deque<std::weak_ptr<DnsRequest>> m_queue;
    uv_getaddrinfo_t *m_req = nullptr;
    uint64_t m_key;
};

} // namespace corvex
