#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <llhttp.h>
#include <uv.h>

#include "corvex/http/HttpMessage.h"

namespace corvex {

class IHttpDataListener;

// One HTTP/1.1 connection over a TCP handle of the default loop, parsing
// requests (server side) or responses (client side) as they arrive. Every
// connection has a process-wide id (0, 1, 2, ...) and sits in a registry
// while open; event-loop callbacks carry the id, never the address, and do
// nothing once the connection left the registry. The connection owns
// itself: close() unregisters it and closes the handle, and the handle's
// close completion deletes it, so it stays valid until the loop runs again.
// A complete message goes once to the listener (held weakly), which is then
// released; later bytes are parsed but not delivered. A message larger than
// maxSize bytes (head and body) fails the parse. Event-loop thread only.
class HttpConnection : public HttpMessage
{
public:
    static constexpr size_t kMaxRequestSize  = 1024 * 1024;        // what the API server takes
    static constexpr size_t kMaxResponseSize = 64 * 1024 * 1024;   // what a client takes

    // type: HTTP_REQUEST (server side) or HTTP_RESPONSE (client side).
    HttpConnection(llhttp_type_t type, std::weak_ptr<IHttpDataListener> listener, size_t maxSize);

    HttpConnection(const HttpConnection &)            = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    bool isRequest() const;
    virtual const char *host() const                { return nullptr; }
    virtual uint16_t port() const                   { return 0; }
    std::string ip() const override;

    // Writes the whole data (dropped when the stream is not writable); with
    // close set the connection closes with status 0 once the write is done,
    // whatever its result.
    virtual void write(std::string &&data, bool close);

    // Feeds received bytes to the parser: true for no bytes or no parse
    // error. On false the owner closes the connection with its own status.
    virtual bool read(const char *data, size_t size);

    // Closes once: a negative status first goes to a listener that is still
    // there (so it learns of the failure); status 0 tells nobody.
    void close(int status = 0);

    // Milliseconds since construction.
    uint64_t elapsed() const;

    uv_stream_t *stream()                           { return reinterpret_cast<uv_stream_t *>(&m_handle.tcp); }
    bool isWritable() const;

    static HttpConnection *get(uint64_t id);
    // Closes every registered connection, or only the server-side ones,
    // without telling listeners.
    static void closeAll(bool requestsOnly = false);
    // Closes (status 0, nobody told) every server-side connection opened
    // more than maxAgeMs before now (steady-clock milliseconds).
    static void closeOlderThan(uint64_t now, uint64_t maxAgeMs);
    // Closes (status 0, nobody told) the oldest server-side connection whose
    // request is not complete yet; false when every one has completed its own.
    static bool closeOldestIncomplete();
    static size_t count(bool requestsOnly = false);

protected:
    ~HttpConnection() override;

    // Starts reading with buffers of the network buffer pool; each read
    // reaches received().
    void startReading();

    // One socket read: nread bytes, or a negative code (UV_EOF at the end).
    // The default closes with status 0 on an error or a parse failure.
    virtual void received(ssize_t nread, const char *data);

    // Tells the parser that the peer closed: true when that completed a
    // message (a response that runs to the end of the stream).
    bool finish();

    std::weak_ptr<IHttpDataListener> m_listener;

private:
    struct Tcp
    {
        uv_tcp_t tcp;
        HttpConnection *owner;
    };

    static void onRead(uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf);
    static void onClosed(uv_handle_t *handle);
    static int onUrl(llhttp_t *parser, const char *at, size_t length);
    static int onHeaderField(llhttp_t *parser, const char *at, size_t length);
    static int onHeaderValue(llhttp_t *parser, const char *at, size_t length);
    static int onHeadersComplete(llhttp_t *parser);
    static int onBody(llhttp_t *parser, const char *at, size_t length);
    static int onMessageComplete(llhttp_t *parser);

    static const llhttp_settings_t &settings();

    void commitHeader();

    Tcp m_handle{};
    llhttp_t m_parser{};
    const uint64_t m_created;
    const size_t m_maxSize;
    size_t m_received = 0;
    std::string m_headerName;
    std::string m_headerValue;
    bool m_lastWasValue = true;
    bool m_complete     = false;   // a whole message was parsed
};

} // namespace corvex
