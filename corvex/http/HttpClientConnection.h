#pragma once

#include <memory>
#include <string>

#include "corvex/http/HttpConnection.h"
#include "corvex/http/HttpRequest.h"
#include "corvex/network/IDnsResolveListener.h"
#include "corvex/runtime/IUvTimerListener.h"

namespace corvex {

class DnsRequest;
class UvTimer;

// One request over plain TCP: resolve, connect, write the request, parse
// the response, hand it to the listener and wait for the server to close.
// Serves exactly one request; never retries, never reused. The listener
// gets the response or, when the request failed first, a negative status:
// the lookup's code, the connect code (UV_ETIMEDOUT for a cancelled
// connect), the read code (UV_EOF for a server that closed early), UV_EPROTO
// for a response that does not parse or a refused certificate, and
// UV_ETIMEDOUT when the time limit expired. Unless the request is quiet,
// failures log a "DNS error", "connect error" or "read error" line that
// begins with the caller's tag; a time-out logs the line of the stage it
// stopped (connect or read) with the event-loop text "connection timed out".
// Owns itself once connect() ran. Event-loop thread only.
class HttpClientConnection : public HttpConnection, public IDnsResolveListener, public IUvTimerListener
{
public:
    // tag: the caller's log tag, copied (the caller may go first).
    HttpClientConnection(const char *tag, HttpRequest &&request, std::weak_ptr<IHttpDataListener> listener);

    const char *host() const override       { return m_request.host.data(); }
    uint16_t port() const override          { return m_request.port; }

    // Starts the host lookup.
    void connect();

    void onResolved(const DnsAddressList &records, int status, const char *error) override;
    void onTimeout(UvTimer *timer) override;

protected:
    ~HttpClientConnection() override;

    // Called once the TCP connection stands: writes the request.
    virtual void handshake();

    void received(ssize_t nread, const char *data) override;

    // Adds "Host", "Connection", "User-Agent" and "Content-Length" unless
    // set, writes the request and empties headers and body for the response.
    void sendRequest();

    bool isQuiet() const                    { return m_request.quiet; }
    void logError(const char *label, const char *text) const;

    const std::string m_tag;
    HttpRequest m_request;

private:
    static void onConnect(uv_connect_t *req, int status);

    std::shared_ptr<DnsRequest> m_dns;
    std::unique_ptr<UvTimer> m_timer;
    bool m_connected = false;
};

} // namespace corvex
