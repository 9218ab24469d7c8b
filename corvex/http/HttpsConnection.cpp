/*
 * Serves one accepted connection either as plain HTTP or through the TlsSniffer base. Plaintext
 * decrypted there comes back through onPlaintext() to the HTTP parser. Replies written in TLS mode
 * return through flush() as encrypted bytes, together with the close flag that write() saved.
 */
#include "corvex/http/HttpsConnection.h"

namespace corvex {

HttpsConnection::HttpsConnection(SSL_CTX *ctx, std::weak_ptr<IHttpDataListener> listener) :
    HttpConnection(HTTP_REQUEST, std::move(listener), kMaxRequestSize),
    TlsSniffer(ctx),
    m_mode(ctx ? MODE_UNDECIDED : MODE_PLAIN)
{
}


HttpsConnection::~HttpsConnection() = default;


const char *HttpsConnection::version() const
{
    return m_mode == MODE_TLS ? TlsSniffer::version() : nullptr;
}


void HttpsConnection::write(std::string &&data, bool close)
{
    // Kept for flush(), which runs when the TLS layer has output and must still close after the
    // reply's last bytes.
    m_close = close;

    if (m_mode == MODE_TLS) {
        send(data.data(), data.size());
        return;
    }

    HttpConnection::write(std::move(data), close);
}


bool HttpsConnection::read(const char *data, size_t size)
{
    if (m_mode == MODE_UNDECIDED && size > 0) {
        // The mode is decided once, on the first non-empty chunk. A connection that is still
        // undecided when written to takes the plain path.
        m_mode = isTLS(data, size) ? MODE_TLS : MODE_PLAIN;
    }

    if (m_mode == MODE_TLS) {
        TlsSniffer::read(data, size);
        return true;
    }

    return HttpConnection::read(data, size);
}


bool HttpsConnection::accept(uv_stream_t *server)
{
    if (uv_accept(server, stream()) != 0) {
        close(0);
        return false;
    }

    startReading();
    return true;
}


void HttpsConnection::flush()
{
    const char *data = nullptr;
    const size_t size = pending(&data);
    if (size == 0) {
        return;
    }

    std::string bytes(data, size);
    clearPending();

    HttpConnection::write(std::move(bytes), m_close);
}


void HttpsConnection::onPlaintext(const char *data, size_t size)
{
    if (!HttpConnection::read(data, size)) {
        close(0);
    }
}


void HttpsConnection::shutdown()
{
    close(0);
}

} // namespace corvex
