/*
 * Runs one client request over TLS with OpenSSL in memory-buffer mode. Socket bytes go into the
 * input buffer, the session turns them into handshake progress or plaintext, and flush() copies
 * whatever it put in the output buffer to the socket. handshake() starts the session after
 * connect. continueHandshake() drives it until the certificate is judged and the request is sent.
 * readPlaintext() then feeds the decrypted bytes to the HTTP parser.
 */
#include "corvex/http/HttpsClientConnection.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

// Shared by every TLS client connection: they all run on the loop thread.
char plaintext[HttpsClientConnection::kReadChunk];


// One context per kind, for the life of the process: loading the system
// store for each request would cost more than the request.
SSL_CTX *sharedContext(bool verify)
{
    // Each context is created on first use and kept; if creation fails the pointer stays null, so
    // the next request tries again.
    static SSL_CTX *verifying = nullptr;
    static SSL_CTX *pinning   = nullptr;

    SSL_CTX *&ctx = verify ? verifying : pinning;
    if (!ctx) {
        ctx = TlsPeerCheck::createContext(verify);
    }

    return ctx;
}

} // namespace


HttpsClientConnection::HttpsClientConnection(const char *tag, HttpRequest &&request,
                                             std::weak_ptr<IHttpDataListener> listener) :
    HttpClientConnection(tag, std::move(request), std::move(listener))
{
}


HttpsClientConnection::~HttpsClientConnection()
{
    if (m_ssl) {
        SSL_free(m_ssl);   // with both attached buffers
    }
}


const char *HttpsClientConnection::fingerprint() const
{
    return m_ready ? m_fingerprint : nullptr;
}


const char *HttpsClientConnection::version() const
{
    return m_ready ? SSL_get_version(m_ssl) : nullptr;
}


void HttpsClientConnection::write(std::string &&data, bool close)
{
    if (!m_ssl) {
        return;
    }

    SSL_write(m_ssl, data.data(), static_cast<int>(data.size()));
    flush(close);
}


bool HttpsClientConnection::read(const char *data, size_t size)
{
    if (!m_ssl) {
        return true;
    }

    BIO_write(m_in, data, static_cast<int>(size));

    if (!SSL_is_init_finished(m_ssl)) {
        continueHandshake();
        return true;
    }

    return readPlaintext();
}


void HttpsClientConnection::handshake()
{
    const bool pinned = !m_request.fingerprint.isEmpty();
    SSL_CTX *ctx      = sharedContext(!pinned);

    m_ssl = ctx ? SSL_new(ctx) : nullptr;
    m_in  = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    if (!m_ssl || !m_in || !m_out) {
        // Without a session, nothing would free the buffers later, so they are freed here; once
        // SSL_set_bio runs, the session owns both.
        if (!m_ssl) {
            BIO_free(m_in);
            BIO_free(m_out);
        }
        logError("TLS error", "unable to create TLS session");
        close(UV_ENOMEM);
        return;
    }

    SSL_set_connect_state(m_ssl);
    SSL_set_bio(m_ssl, m_in, m_out);
    TlsPeerCheck::expectHost(m_ssl, m_request.host.data(), pinned);
    SSL_set_tlsext_host_name(m_ssl, m_request.host.data());
    // This first call only writes the ClientHello into the output buffer; the want-read result it
    // gives is expected, and its error entries are cleared.
    SSL_do_handshake(m_ssl);
    ERR_clear_error();

    flush(false);
}


void HttpsClientConnection::flush(bool close)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(m_out, &data);
    if (size <= 0 || !isWritable()) {
        return;
    }

    // The bytes are copied out before BIO_reset empties the buffer, so the next SSL call starts
    // with an empty output buffer.
    std::string bytes(data, static_cast<size_t>(size));
    (void) BIO_reset(m_out);

    HttpConnection::write(std::move(bytes), close);
}


void HttpsClientConnection::continueHandshake()
{
    const int rc = SSL_do_handshake(m_ssl);
    if (rc == 1) {
        flush(false);

        const std::string label = "[" + std::string(host() ? host() : "") + ":" + std::to_string(port()) + "]";
        // This runs after the flush, so the last handshake bytes reach the server even when the
        // certificate is refused. m_fingerprint is filled here, and fingerprint() exposes it only
        // once m_ready is set.
        if (!TlsPeerCheck::check(m_ssl, m_request.fingerprint.data(), label.c_str(), isQuiet(), false, m_fingerprint)) {
            close(UV_EPROTO);
            return;
        }

        m_ready = true;
        sendRequest();
        return;
    }

    const int error = SSL_get_error(m_ssl, rc);
    // SSL_get_error reads the thread's error queue, which every TLS connection shares, so leftover
    // entries would mislead the next call.
    ERR_clear_error();
    // The server has not sent enough yet; read() comes back here with its next bytes.
    if (error == SSL_ERROR_WANT_READ) {
        flush(false);
        return;
    }

    // Failed outright: the alert goes out, and the failure is reported now
    // rather than when the server gives up.
    flush(false);
    logError("TLS error", "handshake failed");
    close(UV_EPROTO);
}


bool HttpsClientConnection::readPlaintext()
{
    for (;;) {
        const int bytes = SSL_read(m_ssl, plaintext, sizeof(plaintext));
        if (bytes > 0) {
            // When the parser refuses the bytes, decryption stops and false goes back through
            // read().
            if (!HttpConnection::read(plaintext, static_cast<size_t>(bytes))) {
                ERR_clear_error();
                return false;
            }
            continue;
        }

        const int error = SSL_get_error(m_ssl, bytes);
        ERR_clear_error();
        // This is the server's close_notify. Any other result, such as needing more bytes, waits
        // for the next read().
        if (error == SSL_ERROR_ZERO_RETURN) {
            finish();
            close(UV_EOF);
        }

        return true;
    }
}

} // namespace corvex
