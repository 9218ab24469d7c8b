#include "corvex/http/TlsSniffer.h"

#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace corvex {

namespace {

char plaintext[TlsSniffer::kReadChunk];

} // namespace


TlsSniffer::TlsSniffer(SSL_CTX *ctx) :
    m_ctx(ctx)
{
    if (m_ctx) {
        SSL_CTX_up_ref(m_ctx);
    }
}


TlsSniffer::~TlsSniffer()
{
    SSL_free(m_ssl);   // with both attached buffers
    SSL_CTX_free(m_ctx);
}


bool TlsSniffer::isTLS(const char *data, size_t size)
{
    static const char hello[] = { 0x16, 0x03, 0x01 };

    return size > 0 && memcmp(data, hello, size < 3 ? size : 3) == 0;
}


void TlsSniffer::read(const char *data, size_t size)
{
    if (!m_ssl) {
        m_ssl = m_ctx ? SSL_new(m_ctx) : nullptr;
        if (!m_ssl) {
            shutdown();
            return;
        }

        m_readBuffer  = BIO_new(BIO_s_mem());
        m_writeBuffer = BIO_new(BIO_s_mem());
        SSL_set_accept_state(m_ssl);
        SSL_set_bio(m_ssl, m_readBuffer, m_writeBuffer);
    }

    BIO_write(m_readBuffer, data, static_cast<int>(size));

    if (SSL_is_init_finished(m_ssl)) {
        readPlaintext();
        return;
    }

    const int rc = SSL_do_handshake(m_ssl);
    if (rc == 1) {
        flush();
        m_ready = true;
        readPlaintext();
        return;
    }

    const int error = SSL_get_error(m_ssl, rc);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) {
        flush();
    }
    else {
        shutdown();
    }
}


void TlsSniffer::send(const char *data, size_t size)
{
    if (!m_ssl) {
        return;
    }

    SSL_write(m_ssl, data, static_cast<int>(size));
    flush();
}


const char *TlsSniffer::version() const
{
    return m_ready ? SSL_get_version(m_ssl) : nullptr;
}


size_t TlsSniffer::pending(const char **data) const
{
    char *ptr = nullptr;
    const long size = m_writeBuffer ? BIO_get_mem_data(m_writeBuffer, &ptr) : 0;
    *data = ptr;

    return size > 0 ? static_cast<size_t>(size) : 0;
}


void TlsSniffer::clearPending()
{
    if (m_writeBuffer) {
        (void) BIO_reset(m_writeBuffer);
    }
}


void TlsSniffer::readPlaintext()
{
    int bytes = 0;
    while (m_ssl && (bytes = SSL_read(m_ssl, plaintext, sizeof(plaintext))) > 0) {
        onPlaintext(plaintext, static_cast<size_t>(bytes));
    }

    ERR_clear_error();
}

} // namespace corvex
