#pragma once

#include <cstddef>
#include <string>

typedef struct bio_st BIO;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

namespace corvex {

class PoolEntry;

// TLS for one pool connection over two memory buffers: the library never
// touches the socket. Encrypted input is fed by read(), encrypted output is
// handed to the owner's raw write.
// The server's certificate is accepted when it matches the entry's pinned
// SHA-256 fingerprint; without a pin, its chain must verify against the
// system's trust store (OpenSSL's default paths, so SSL_CERT_FILE and
// SSL_CERT_DIR apply) and it must name the pool's host. Event-loop thread only.
class PoolTlsSession
{
public:
    // What the session needs of its connection.
    class IOwner
    {
    public:
        virtual ~IOwner() = default;
        // Raw bytes to the socket; false when not connected or the write failed.
        virtual bool tlsWrite(const char *data, size_t size) = 0;
        // Decrypted bytes for the line splitter.
        virtual void onTlsData(char *data, size_t size) = 0;
        // Handshake done and certificate accepted.
        virtual void onTlsReady() = 0;
        // Certificate refused: close the connection.
        virtual void onTlsRefused() = 0;
    };

    static constexpr size_t kReadChunk = 16384;

    PoolTlsSession(IOwner *owner, const PoolEntry &pool);
    ~PoolTlsSession();

    PoolTlsSession(const PoolTlsSession &)            = delete;
    PoolTlsSession &operator=(const PoolTlsSession &) = delete;

    // Starts the client handshake; serverName (SNI) may be null. The pool's
    // host is always sent when the certificate is verified by name.
    bool handshake(const char *serverName);
    bool send(const char *data, size_t size);
    void read(const char *data, size_t size);

    bool isReady() const                { return m_ready; }
    // 64 lower-case hex digits when ready, else null.
    const char *fingerprint() const;
    // "TLSv1.3" and the like when ready, else null.
    const char *version() const;

private:
    bool flush();
    void readPlaintext();

    BIO *m_readBuffer   = nullptr;
    BIO *m_writeBuffer  = nullptr;
    bool m_ready        = false;
    char m_fingerprint[72]{};
    IOwner *m_owner;
    SSL *m_ssl          = nullptr;
    SSL_CTX *m_ctx      = nullptr;

    std::string m_url;
    std::string m_host;
    std::string m_pin;
};

} // namespace corvex
