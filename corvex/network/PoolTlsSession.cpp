#include "corvex/network/PoolTlsSession.h"

#include <arpa/inet.h>
#include <cstring>
#include <strings.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "corvex/network/PoolEntry.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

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
    m_ctx = SSL_CTX_new(TLS_method());
    if (m_ctx) {
        SSL_CTX_set_options(m_ctx, SSL_OP_NO_SSLv3);
        if (m_pin.empty()) {
            SSL_CTX_set_default_verify_paths(m_ctx);
        }
    }

    m_readBuffer  = BIO_new(BIO_s_mem());
    m_writeBuffer = BIO_new(BIO_s_mem());
}


PoolTlsSession::~PoolTlsSession()
{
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
    if (!m_ctx || !m_readBuffer || !m_writeBuffer || m_ssl) {
        return false;
    }

    m_ssl = SSL_new(m_ctx);
    if (!m_ssl) {
        return false;
    }

    if (m_pin.empty()) {
        // Checked after the handshake, so a refusal gets its own log line.
        SSL_set_verify(m_ssl, SSL_VERIFY_NONE, nullptr);
        if (isIpAddress(m_host.c_str())) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), m_host.c_str());
        }
        else {
            SSL_set1_host(m_ssl, m_host.c_str());
            if (!serverName) {
                serverName = m_host.c_str();
            }
        }
    }

    if (serverName && *serverName) {
        SSL_set_tlsext_host_name(m_ssl, serverName);
    }

    SSL_set_connect_state(m_ssl);
    SSL_set_bio(m_ssl, m_readBuffer, m_writeBuffer);
    SSL_do_handshake(m_ssl);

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
        X509 *cert = SSL_get1_peer_certificate(m_ssl);
        const bool ok = verify(cert);
        X509_free(cert);

        if (!ok) {
            m_owner->onTlsRefused();
            return;
        }

        m_ready = true;
        m_owner->onTlsReady();
        return;
    }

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


bool PoolTlsSession::verify(X509 *cert)
{
    const char *url = m_url.c_str();

    if (!cert) {
        Logger::print(LogLevel::ERR, "[%s] Failed to get server certificate", url);
        return false;
    }

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!X509_digest(cert, EVP_sha256(), md, &size) || size != 32) {
        Logger::print(LogLevel::ERR, "[%s] Failed to verify server certificate fingerprint", url);
        return false;
    }

    static const char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < size; ++i) {
        m_fingerprint[i * 2]     = digits[md[i] >> 4];
        m_fingerprint[i * 2 + 1] = digits[md[i] & 0x0f];
    }
    m_fingerprint[64] = '\0';

    if (!m_pin.empty()) {
        // Compared on 64 characters and the pin's terminator: a shorter pin never matches.
        if (strncasecmp(m_pin.c_str(), m_fingerprint, 64) == 0) {
            return true;
        }

        Logger::print(LogLevel::ERR, "[%s] Failed to verify server certificate fingerprint", url);
        Logger::print(LogLevel::ERR, "\"%s\" was given", m_fingerprint);
        Logger::print(LogLevel::ERR, "\"%s\" was configured", m_pin.c_str());
        return false;
    }

    const long result = SSL_get_verify_result(m_ssl);
    if (result != X509_V_OK) {
        Logger::print(LogLevel::ERR, "[%s] Failed to verify server certificate: \"%s\"", url,
                      X509_verify_cert_error_string(result));
        return false;
    }

    return true;
}


void PoolTlsSession::readPlaintext()
{
    int bytes = 0;
    while ((bytes = SSL_read(m_ssl, plaintext, sizeof(plaintext))) > 0) {
        m_owner->onTlsData(plaintext, static_cast<size_t>(bytes));
    }

    ERR_clear_error();
}

} // namespace corvex
