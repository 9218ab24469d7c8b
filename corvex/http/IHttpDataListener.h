#pragma once

namespace corvex {

class HttpMessage;

// Receives one complete HTTP message, or a failed connection as a negative
// status (a negative event-loop error code). The message is the connection
// itself, so ip(), fingerprint() and version() may be asked. Called at most
// once per connection, on the event-loop thread.
class IHttpDataListener
{
public:
    virtual ~IHttpDataListener() = default;

    virtual void onHttpData(const HttpMessage &data) = 0;
};

} // namespace corvex
