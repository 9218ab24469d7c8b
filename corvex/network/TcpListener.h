#pragma once

#include <cstdint>

#include <netinet/in.h>
#include <uv.h>

#include "corvex/runtime/String.h"

namespace corvex {

class ITcpServerListener;

// The listening socket of the API server on a numeric IPv4 or IPv6 address
// (host names are not resolved; an empty host is 127.0.0.1). Each incoming
// connection goes to the listener, which accepts it. Event-loop thread only;
// destruction closes the socket.
class TcpListener
{
public:
    TcpListener(const char *host, uint16_t port, ITcpServerListener *listener);
    ~TcpListener();

    TcpListener(const TcpListener &)            = delete;
    TcpListener &operator=(const TcpListener &) = delete;

    // Binds and listens (backlog 511). Returns the port (the one the system
    // chose for port 0), or a negative event-loop error code: UV_EAI_FAMILY
    // for a host that is no numeric address, a bind or listen error else.
    int bind();

    const String &host() const      { return m_host; }
    uint16_t port() const           { return m_port; }
    int family() const              { return m_family; }

private:
    static void onConnection(uv_stream_t *server, int status);

    String m_host;
    uint16_t m_port;
    int m_family = 0;
    sockaddr_storage m_addr{};
    uv_tcp_t *m_handle;
    ITcpServerListener *m_listener;
};

} // namespace corvex
