#include "corvex/http/HttpsServer.h"

#include "corvex/http/HttpsConnection.h"
#include "corvex/http/TlsServerContext.h"
#include "corvex/runtime/TlsSettings.h"

namespace corvex {

HttpsServer::HttpsServer(std::weak_ptr<IHttpDataListener> listener) : m_listener(std::move(listener))
{
}


HttpsServer::~HttpsServer()
{
    HttpConnection::closeAll(true);
}


bool HttpsServer::setTls(const TlsSettings &settings)
{
    // The section's self-signed pair is made only now that a server uses it.
    TlsSettings used = settings;
    m_tls.reset(used.ensureCertificate() ? TlsServerContext::create(used) : nullptr);

    return m_tls != nullptr;
}


void HttpsServer::onConnection(uv_stream_t *stream, uint16_t)
{
    const bool full = HttpConnection::count(true) >= kMaxConnections;

    auto *conn = new HttpsConnection(m_tls ? m_tls->ctx() : nullptr, m_listener);
    if (!conn->accept(stream) || !full) {
        return;
    }

    // Idle connections cannot hold the server: the oldest one that has not
    // sent its whole request makes room. The newest is the last candidate,
    // so with every other request complete it is the one closed.
    HttpConnection::closeOldestIncomplete();
}


void HttpsServer::tick(uint64_t now)
{
    HttpConnection::closeOlderThan(now, kReadTimeoutMs);
}

} // namespace corvex
