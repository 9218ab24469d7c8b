#pragma once

#include <cstddef>
#include <string>

typedef struct bio_st BIO;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace corvex {

// Server-side TLS for one accepted connection over two memory buffers: the
// derived connection feeds received bytes to read(), writes what flush()
// finds pending to its socket, and gets decrypted bytes in onPlaintext().
// isTLS() tells a TLS client from a plain one by its first bytes.
// shutdown() and onPlaintext() must not destroy the object synchronously.
// Event-loop thread only.
class TlsSniffer
{
public:
    static constexpr size_t kReadChunk = 16384;

    // The server's context, or null; a reference is held until destruction,
    // so the server may replace or free its own.
    explicit TlsSniffer(SSL_CTX *ctx);
    virtual ~TlsSniffer();

    TlsSniffer(const TlsSniffer &)            = delete;
    TlsSniffer &operator=(const TlsSniffer &) = delete;

    // A TLS 1.0-style handshake record: 16 03 01 (compared on up to 3 bytes).
    static bool isTLS(const char *data, size_t size);

    void read(const char *data, size_t size);
    void send(const char *data, size_t size);

    bool isReady() const { return m_ready; }
    // The negotiated protocol's name ("TLSv1.3") once ready, else null.
    const char *version() const;

protected:
    // Write the pending encrypted bytes (pending()) to the socket, then clearPending().
    virtual void flush() = 0;
    virtual void onPlaintext(const char *data, size_t size) = 0;
    virtual void shutdown() = 0;

    size_t pending(const char **data) const;
    void clearPending();

private:
    void readPlaintext();

    BIO *m_readBuffer  = nullptr;
    BIO *m_writeBuffer = nullptr;
    bool m_ready       = false;
    SSL *m_ssl         = nullptr;
    SSL_CTX *m_ctx;
};

} // namespace corvex
