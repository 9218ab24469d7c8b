/*
 * Turns the certificate policy into OpenSSL calls on one SSL object. expectHost runs before the
 * handshake and check runs after it. When no pin is given, check reads the verification result
 * that OpenSSL stored on that object, which includes the host or IP parameter set earlier.
 */
#include "corvex/network/TlsPeerCheck.h"

#include <arpa/inet.h>
#include <strings.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

// Accepts only a numeric IPv4 or IPv6 literal; the 16-byte buffer fits either form and its
// contents are discarded.
bool isIpAddress(const char *host)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

} // namespace


SSL_CTX *TlsPeerCheck::createContext(bool verify)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    if (ctx) {
        SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3);
        if (verify) {
            // Without verify no CA locations are loaded into the context.
            SSL_CTX_set_default_verify_paths(ctx);
        }
    }

    return ctx;
}


void TlsPeerCheck::expectHost(SSL *ssl, const char *host, bool pinned)
{
    // With SSL_VERIFY_NONE a client still verifies the chain and stores the result, but a failure
    // no longer aborts the handshake, which leaves SSL_get_verify_result for check.
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    if (pinned || !host || !*host) {
        return;
    }

    // An IP literal is matched against the certificate's IP entries, since a DNS-name check would
    // never match it.
    if (isIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host);
    }
    else {
        SSL_set1_host(ssl, host);
    }
}


bool TlsPeerCheck::check(SSL *ssl, const char *pin, const char *label, bool quiet, bool reportMissing,
                         char *fingerprint)
{
    X509 *cert = SSL_get1_peer_certificate(ssl);
    if (!cert) {
        if (reportMissing && !quiet) {
            Logger::print(LogLevel::ERR, "%s Failed to get server certificate", label);
        }
        return false;
    }

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Only a 32-byte SHA-256 digest is accepted, so the fingerprint is exactly 64 hex digits plus
    // the NUL at index 64. For example, byte 0xa7 becomes "a7".
    const bool digested = X509_digest(cert, EVP_sha256(), md, &size) && size == 32;
    X509_free(cert);

    if (!digested) {
        if (!quiet) {
            Logger::print(LogLevel::ERR, "%s Failed to verify server certificate fingerprint", label);
        }
        return false;
    }

    static const char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < size; ++i) {
        fingerprint[i * 2]     = digits[md[i] >> 4];
        fingerprint[i * 2 + 1] = digits[md[i] & 0x0f];
    }
    fingerprint[64] = '\0';

    if (pin && *pin) {
        // Compared on 64 characters and the pin's terminator: a shorter pin never matches.
        if (strncasecmp(pin, fingerprint, 64) == 0) {
            return true;
        }

        if (!quiet) {
            Logger::print(LogLevel::ERR, "%s Failed to verify server certificate fingerprint", label);
            Logger::print(LogLevel::ERR, "\"%s\" was given", fingerprint);
            Logger::print(LogLevel::ERR, "\"%s\" was configured", pin);
        }
        return false;
    }

    // Reached only without a pin; this is the handshake's stored chain and host verdict.
    const long result = SSL_get_verify_result(ssl);
    if (result != X509_V_OK) {
        if (!quiet) {
            Logger::print(LogLevel::ERR, "%s Failed to verify server certificate: \"%s\"", label,
                          X509_verify_cert_error_string(result));
        }
        return false;
    }

    return true;
}

} // namespace corvex
