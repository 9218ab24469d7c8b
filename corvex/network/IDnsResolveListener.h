#pragma once

namespace corvex {

class DnsAddressList;

// Receives the answer of one lookup on the event-loop thread: status 0 and
// a null error on success, else a negative event-loop error code and the
// library's text for it. Records may hold addresses of an earlier lookup
// even when the status is negative.
class IDnsResolveListener
{
public:
    virtual ~IDnsResolveListener() = default;

    virtual void onResolved(const DnsAddressList &records, int status, const char *error) = 0;
};

} // namespace corvex
