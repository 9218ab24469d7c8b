#pragma once

#include "corvex/http/HttpConnection.h"
#include "corvex/http/TlsSniffer.h"

namespace corvex {

// One accepted API connection that decides from its first bytes whether the
// client speaks TLS (a handshake record) or plain HTTP; without a TLS
// context it is plain from the start. A reply written over TLS still closes
// the connection once its last encrypted bytes are out. A TLS failure or a
// request that does not parse closes it without a reply. Event-loop thread
// only; owned by itself like every HttpConnection.
class HttpsConnection : public HttpConnection, public TlsSniffer
{
public:
    enum Mode : int { MODE_UNDECIDED = 0, MODE_PLAIN = 1, MODE_TLS = 2 };

    // ctx: the server's TLS context, or null for plain HTTP only.
    HttpsConnection(SSL_CTX *ctx, std::weak_ptr<IHttpDataListener> listener);

    const char *fingerprint() const override    { return nullptr; }
    const char *version() const override;

    Mode mode() const                           { return m_mode; }

    void write(std::string &&data, bool close) override;
    bool read(const char *data, size_t size) override;

    // Accepts the pending connection of a listening stream and starts reading.
    bool accept(uv_stream_t *server);

protected:
    ~HttpsConnection() override;

    void flush() override;
    void onPlaintext(const char *data, size_t size) override;
    void shutdown() override;

private:
    Mode m_mode;
    bool m_close = false;
};

} // namespace corvex
