#pragma once

#include <cstddef>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace corvex {

// How a client judges a server certificate, shared by the pool TLS session
// and the HTTPS client. With a pin (a SHA-256 fingerprint) only the pin
// counts, so self-signed servers can be used; without one the chain must
// verify against the system store (OpenSSL's default paths, which
// SSL_CERT_FILE and SSL_CERT_DIR can replace) and name the host (DNS name
// or IP address). The handshake itself never aborts on the chain: the
// verdict comes after it, so a refusal gets its own log line.
class TlsPeerCheck
{
public:
    static constexpr size_t kFingerprintSize = 65;   // 64 hex digits and a NUL

    // A client context (any TLS version, SSLv3 off) with the default
    // verification paths loaded when verify is set; null on failure.
    static SSL_CTX *createContext(bool verify);

    // Before the handshake: records the host the chain must name when no
    // pin is given.
    static void expectHost(SSL *ssl, const char *host, bool pinned);

    // After the handshake: writes the certificate's SHA-256 as lower-case hex
    // into fingerprint and returns the verdict. A pin is compared on its
    // first 64 characters and its terminator without regard to case (a
    // shorter pin never matches). Unless quiet, refusals are logged at error
    // level, each line beginning with label ("[url]" or "[host:port]"): the
    // fingerprint lines for a pin mismatch, "Failed to verify server
    // certificate" with the reason for an unverified chain, and, when
    // reportMissing is set, "Failed to get server certificate".
    static bool check(SSL *ssl, const char *pin, const char *label, bool quiet, bool reportMissing,
                      char *fingerprint);
};

} // namespace corvex
