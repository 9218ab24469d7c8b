/*
 * Keeps every live backend in a file-wide map from a counter key to the object, and a lookup's
 * completion finds its backend only through that key. resolve answers from the cache, joins a
 * running lookup, or starts one. onResolved stores the records and status, and done hands them to
 * each queued request that is still alive.
 */
#include "corvex/network/UvDnsBackend.h"

#include <chrono>
#include <map>
#include <netdb.h>

#include "corvex/network/DnsRequest.h"
#include "corvex/network/IDnsResolveListener.h"
#include "corvex/runtime/String.h"

namespace corvex {

namespace {

// Created by the first backend and deleted with the last one, so registrySize reads 0 when none
// exist.
std::map<uint64_t, UvDnsBackend *> *registry = nullptr;
uint64_t keyCounter                          = 0;
UvDnsBackend::LookupFn lookupFn              = uv_getaddrinfo;


const addrinfo &hints()
{
    static const addrinfo value = [] {
        addrinfo h{};
        h.ai_family   = AF_UNSPEC;
        h.ai_socktype = SOCK_STREAM;
        h.ai_protocol = IPPROTO_TCP;
        return h;
    }();

    return value;
}


// Wall-clock milliseconds; if the clock steps back, the unsigned age in resolve wraps to a huge
// value and the cache is skipped.
uint64_t wallMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}


struct Lookup
{
    // req is the first member, so the uv_getaddrinfo_t pointer handed to onResolved is also the
    // Lookup's address.
    uv_getaddrinfo_t req{};
    uint64_t key = 0;
};

} // namespace


UvDnsBackend::UvDnsBackend() :
    m_key(keyCounter++)
{
    if (!registry) {
        registry = new std::map<uint64_t, UvDnsBackend *>();
    }

    (*registry)[m_key] = this;
}


UvDnsBackend::~UvDnsBackend()
{
    // An in-flight lookup frees itself in its completion, which finds no backend.
    if (registry) {
        registry->erase(m_key);
        if (registry->empty()) {
            delete registry;
            registry = nullptr;
        }
    }
}


std::shared_ptr<DnsRequest> UvDnsBackend::resolve(const String &host, IDnsResolveListener *listener, uint64_t ttl)
{
    auto request = std::make_shared<DnsRequest>(listener);

    // Example: records stored at m_ts 1000, now 1500 and ttl 1000 give an age of 500, so the
    // listener is answered at once and nothing is queued.
    if (!m_records.isEmpty() && wallMs() - m_ts <= ttl) {
        if (listener) {
            listener->onResolved(m_records, 0, nullptr);
        }

        return request;
    }

    // Held weakly: a caller that drops its DnsRequest before completion is skipped by done.
    m_queue.emplace_back(request);
    // More than one entry means a lookup is already running and will answer this request too.
    if (m_queue.size() > 1) {
        return request;
    }

    auto *lookup = new Lookup();
    lookup->key  = m_key;
    m_req        = &lookup->req;

    m_status = lookupFn(uv_default_loop(), &lookup->req, onResolved, host.data(), nullptr, &hints());
    // A synchronous failure answers the whole queue at once with the old records and the error.
    if (m_status < 0) {
        delete lookup;
        m_req = nullptr;
        done(m_status);
    }

    return request;
}


void UvDnsBackend::setLookupFunction(LookupFn fn)
{
    lookupFn = fn ? fn : uv_getaddrinfo;
}


size_t UvDnsBackend::registrySize()
{
    return registry ? registry->size() : 0;
}


void UvDnsBackend::onResolved(uv_getaddrinfo_t *req, int status, addrinfo *res)
{
    auto *lookup = reinterpret_cast<Lookup *>(req);
    UvDnsBackend *backend = nullptr;
    if (registry) {
        const auto it = registry->find(lookup->key);
        if (it != registry->end()) {
            backend = it->second;
        }
    }

    if (!backend) {
        uv_freeaddrinfo(res);
        delete lookup;
        return;
    }

    backend->m_ts     = wallMs();
    backend->m_status = status;

    if (status >= 0) {
        backend->m_records.parse(res);
        // A successful lookup that yields no usable address is reported as UV_EAI_NONAME.
        if (backend->m_records.isEmpty()) {
            backend->m_status = UV_EAI_NONAME;
        }
    }

    backend->m_req = nullptr;
    delete lookup;

    backend->done(backend->m_status);
    // Freed only after done, once the records parsed from it have been delivered.
    uv_freeaddrinfo(res);
}


void UvDnsBackend::done(int status)
{
    const char *error = status < 0 ? uv_strerror(status) : nullptr;

    // Taken out first: a listener may ask again for this host while we deliver.
    std::deque<std::weak_ptr<DnsRequest>> queue;
    queue.swap(m_queue);

    for (auto &weak : queue) {
        auto request = weak.lock();
        if (request && request->listener) {
            request->listener->onResolved(m_records, status, error);
        }
    }
}

} // namespace corvex
