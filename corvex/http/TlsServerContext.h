#pragma once

typedef struct ssl_ctx_st SSL_CTX;

namespace corvex {

class TlsSettings;

// The OpenSSL server context of the HTTP API, built from the "tls" section.
// Owns the context and frees it with itself.
class TlsServerContext
{
public:
    // A new context, or null when TLS is disabled, cert or cert_key is
    // empty, or building failed (each failure logged at error level with the
    // OpenSSL call's name and the unexpanded setting). A cipher list that
    // OpenSSL rejects is only logged.
    static TlsServerContext *create(const TlsSettings &settings);

    ~TlsServerContext();

    TlsServerContext(const TlsServerContext &)            = delete;
    TlsServerContext &operator=(const TlsServerContext &) = delete;

    SSL_CTX *ctx() const { return m_ctx; }

private:
    explicit TlsServerContext(SSL_CTX *ctx) : m_ctx(ctx) {}

    SSL_CTX *m_ctx;
};

} // namespace corvex
