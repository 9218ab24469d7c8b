#pragma once

#include <memory>

#include "corvex/http/ITcpServerListener.h"

namespace corvex {

class IHttpDataListener;
class TlsServerContext;
class TlsSettings;

// The server side of the API's listening socket: accepts each connection
// as an HttpsConnection that serves TLS or plain HTTP on the same port.
// At most kMaxConnections are open at once: a connection beyond them
// closes the oldest one that has not sent its whole request (the newest
// itself when all others have), unanswered. tick() closes every connection
// older than kReadTimeoutMs: a request, its reply included, must be done
// by then. Destroying it closes every server-side HTTP connection
// (outgoing client requests go on), then frees the TLS context; a
// connection keeps the context it started with. Event-loop thread only.
class HttpsServer : public ITcpServerListener
{
public:
    static constexpr size_t kMaxConnections  = 128;
    static constexpr uint64_t kReadTimeoutMs = 15000;

    explicit HttpsServer(std::weak_ptr<IHttpDataListener> listener);
    ~HttpsServer() override;

    HttpsServer(const HttpsServer &)            = delete;
    HttpsServer &operator=(const HttpsServer &) = delete;

    // Builds the TLS context from the section, first generating the
    // self-signed pair the section asks for; true when a context was built.
    bool setTls(const TlsSettings &settings);
    bool isTLS() const { return m_tls != nullptr; }

    void onConnection(uv_stream_t *stream, uint16_t port) override;
    // now: steady-clock milliseconds; called about once a second.
    void tick(uint64_t now);

private:
    std::weak_ptr<IHttpDataListener> m_listener;
    std::unique_ptr<TlsServerContext> m_tls;
};

} // namespace corvex
