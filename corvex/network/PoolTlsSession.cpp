/*
 * Runs a client TLS session over memory buffers for one pool connection. handshake() must come
 * first. After it, send() encrypts outgoing data, and read() takes socket bytes, advancing the
 * handshake until it completes and then decrypting. Every encrypted byte leaves through flush() to
 * the owner's tlsWrite(), and results reach the owner through onTlsData, onTlsReady or
 * onTlsRefused.
 */
#include "corvex/network/PoolTlsSession.h"

#include <arpa/inet.h>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "corvex/network/PoolEntry.h"
#include "corvex/network/TlsPeerCheck.h"

namespace corvex {

namespace {

// One buffer shared by every session. Data handed to onTlsData lives only until the next read into
// it.
char plaintext[PoolTlsSession::kReadChunk];


bool isIpAddress(const char *host)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

} // namespace


PoolTlsSession::PoolTlsSession(IOwner *owner, const PoolEntry &pool) :
    m_owner(owner),
    m_url(pool.url().url().data() ? pool.url().url().data() : ""),
    m_host(pool.host().data() ? pool.host().data() : ""),
    m_pin(pool.fingerprint().data() ? pool.fingerprint().data() : "")
{
    m_ctx = TlsPeerCheck::createContext(m_pin.empty());

    m_readBuffer  = BIO_new(BIO_s_mem());
    m_writeBuffer = BIO_new(BIO_s_mem());
}


PoolTlsSession::~PoolTlsSession()
{
    // SSL_set_bio in handshake() hands both buffers to m_ssl, so the session frees them itself
    // only when no handshake began.
    if (m_ssl) {
        SSL_free(m_ssl);   // frees both attached buffers
    }
    else {
        BIO_free(m_readBuffer);
        BIO_free(m_writeBuffer);
    }

    SSL_CTX_free(m_ctx);
}


bool PoolTlsSession::handshake(const char *serverName)
{
    // Returns false on a second call, or when an allocation in the constructor failed.
    if (!m_ctx || !m_readBuffer || !m_writeBuffer || m_ssl) {
        return false;
    }

    m_ssl = SSL_new(m_ctx);
    if (!m_ssl) {
        return false;
    }

    TlsPeerCheck::expectHost(m_ssl, m_host.c_str(), !m_pin.empty());
    if (m_pin.empty() && !serverName && !isIpAddress(m_host.c_str())) {
        serverName = m_host.c_str();   // a verified host name goes out as SNI too
    }

    if (serverName && *serverName) {
        SSL_set_tlsext_host_name(m_ssl, serverName);
    }

    SSL_set_connect_state(m_ssl);
    // From here on, m_ssl owns both buffers.
    SSL_set_bio(m_ssl, m_readBuffer, m_writeBuffer);
    SSL_do_handshake(m_ssl);

    // The ClientHello waits in the write buffer until flush() hands it to the owner.
    return flush();
}


bool PoolTlsSession::send(const char *data, size_t size)
{
    if (!m_ssl) {
        return false;
    }

    SSL_write(m_ssl, data, static_cast<int>(size));

    return flush();
}


void PoolTlsSession::read(const char *data, size_t size)
{
    if (!m_ssl) {
        return;
    }

    BIO_write(m_readBuffer, data, static_cast<int>(size));

    if (SSL_is_init_finished(m_ssl)) {
        readPlaintext();
        return;
    }

    const int rc = SSL_do_handshake(m_ssl);
    if (rc == 1) {
        flush();   // a TLS 1.3 client may still have bytes to send
        const std::string label = "[" + m_url + "]";
        // The certificate is checked only once the handshake completes. On refusal m_ready stays
        // false, so fingerprint() and version() keep returning null.
        if (!TlsPeerCheck::check(m_ssl, m_pin.c_str(), label.c_str(), false, true, m_fingerprint)) {
            m_owner->onTlsRefused();
            return;
        }

        m_ready = true;
        m_owner->onTlsReady();
        return;
    }

    // The handshake needs more input; any reply it has produced meanwhile is sent now.
    if (SSL_get_error(m_ssl, rc) == SSL_ERROR_WANT_READ) {
        flush();
    }
    // Anything else: the connection's deadline ends it.
    ERR_clear_error();
}


const char *PoolTlsSession::fingerprint() const
{
    return m_ready ? m_fingerprint : nullptr;
}


const char *PoolTlsSession::version() const
{
    return m_ready ? SSL_get_version(m_ssl) : nullptr;
}


bool PoolTlsSession::flush()
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(m_writeBuffer, &data);
    if (size <= 0) {
        return true;
    }

    const bool ok = m_owner->tlsWrite(data, static_cast<size_t>(size));
    (void) BIO_reset(m_writeBuffer);

    return ok;
}


void PoolTlsSession::readPlaintext()
{
    int bytes = 0;
    // Reads until SSL_read yields no more bytes, so every complete record in the input is
    // delivered.
    while ((bytes = SSL_read(m_ssl, plaintext, sizeof(plaintext))) > 0) {
        m_owner->onTlsData(plaintext, static_cast<size_t>(bytes));
    }

    ERR_clear_error();
}

} // namespace corvex
