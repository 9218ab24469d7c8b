#pragma once

#include "corvex/http/HttpClientConnection.h"
#include "corvex/network/TlsPeerCheck.h"

typedef struct bio_st BIO;
typedef struct ssl_st SSL;

namespace corvex {

// One request over TLS: after the TCP connect the handshake runs through
// two memory buffers, always naming the host for SNI; once it completes
// the server certificate is judged (TlsPeerCheck: the request's pin, else
// the system store and the host name) and, when accepted, the request is
// written. A refused certificate closes with UV_EPROTO, a TLS session the
// server ended with UV_EOF. Event-loop thread only.
class HttpsClientConnection : public HttpClientConnection
{
public:
    static constexpr size_t kReadChunk = 16384;

    HttpsClientConnection(const char *tag, HttpRequest &&request, std::weak_ptr<IHttpDataListener> listener);

    const char *fingerprint() const override;
    const char *version() const override;

    // Encrypts, then sends what TLS produced.
    void write(std::string &&data, bool close) override;
    bool read(const char *data, size_t size) override;

protected:
    ~HttpsClientConnection() override;

    void handshake() override;

private:
    void flush(bool close);
    void continueHandshake();
    bool readPlaintext();

    SSL *m_ssl          = nullptr;
    BIO *m_in           = nullptr;
    BIO *m_out          = nullptr;
    bool m_ready        = false;
    char m_fingerprint[TlsPeerCheck::kFingerprintSize]{};
};

} // namespace corvex
