#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvex {

// The client side of a SOCKS5 tunnel without authentication: greeting
// 05 01 00, then a connect request for the pool's host (IPv4, IPv6 or a name
// of at most 255 bytes) and port. Replies are buffered until complete, so a
// proxy that answers in pieces is understood, and the bytes that follow the
// connect reply in the same read are handed back to the caller untouched.
class Socks5Handshake
{
public:
    enum State : int { STATE_NEW = 0, STATE_GREETING = 1, STATE_CONNECT = 2, STATE_DONE = 3 };

    // What the handshake needs of its connection.
    class ITransport
    {
    public:
        virtual ~ITransport() = default;
        // Raw bytes to the socket; false when the write failed (the transport closes itself).
        virtual bool socksWrite(const char *data, size_t size) = 0;
    };

    enum Result : int {
        RESULT_PENDING = 0,   // wait for more bytes
        RESULT_DONE    = 1,   // tunnel open; bytes from `consumed` on belong to the pool
        RESULT_FAILED  = 2,   // refused or unusable: close the connection
    };

    Socks5Handshake(ITransport *transport, const char *host, uint16_t port);

    // Sends the greeting; false when the write failed.
    bool handshake();

    // Feeds the bytes of one socket read. consumed: bytes that belonged to
    // the proxy's replies.
    Result read(const char *data, size_t size, size_t &consumed);

    State state() const                 { return m_state; }
    size_t expected() const             { return m_expected; }

    // The connect request for a host and port; empty for a name longer than 255 bytes.
    static std::string connectRequest(const char *host, uint16_t port);

private:
    // Bytes of the whole reply given what is buffered; 0 while unknown.
    size_t replySize() const;

    ITransport *m_transport;
    std::string m_host;
    uint16_t m_port;
    size_t m_expected   = 0;
    State m_state       = STATE_NEW;
    std::string m_reply;
};

} // namespace corvex
