/*
 * Owns one libuv TCP server handle. The constructor parses the host into m_addr as IPv6 when it
 * contains a colon, otherwise as IPv4. bind() binds, listens and returns the port. Each accepted
 * connection is passed to the listener together with that port. The destructor detaches the handle
 * so late callbacks find no object.
 */
#include "corvex/network/TcpListener.h"

#include <cstring>

#include "corvex/network/ITcpServerListener.h"
#include "corvex/runtime/Handle.h"

namespace corvex {

TcpListener::TcpListener(const char *host, uint16_t port, ITcpServerListener *listener) :
    m_host((host && *host) ? host : "127.0.0.1"),
    m_port(port),
    m_handle(new uv_tcp_t()),
    m_listener(listener)
{
    uv_tcp_init(uv_default_loop(), m_handle);
    m_handle->data = this;
    uv_tcp_nodelay(m_handle, 1);

    // If neither parse succeeds, m_family stays 0 and bind() returns UV_EAI_FAMILY.
    if (strchr(m_host.data(), ':') &&
        uv_ip6_addr(m_host.data(), port, reinterpret_cast<sockaddr_in6 *>(&m_addr)) == 0) {
        m_family = 6;
    }
    else if (uv_ip4_addr(m_host.data(), port, reinterpret_cast<sockaddr_in *>(&m_addr)) == 0) {
        m_family = 4;
    }
}


TcpListener::~TcpListener()
{
    m_handle->data = nullptr;
    Handle::deleteLater(m_handle);
}


int TcpListener::bind()
{
    if (m_family == 0) {
        return UV_EAI_FAMILY;
    }

    int rc = uv_tcp_bind(m_handle, reinterpret_cast<const sockaddr *>(&m_addr), 0);
    if (rc == 0) {
        rc = uv_listen(reinterpret_cast<uv_stream_t *>(m_handle), 511, onConnection);
    }
    if (rc < 0) {
        return rc;
    }

    // Port 0 lets the OS pick a free port. The port is read back so that the return value and
    // onConnection report the real one.
    if (m_port == 0) {
        sockaddr_storage bound{};
        int size = sizeof(bound);
        if (uv_tcp_getsockname(m_handle, reinterpret_cast<sockaddr *>(&bound), &size) == 0) {
            m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                                       : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
        }
    }

    return m_port;
}


void TcpListener::onConnection(uv_stream_t *server, int status)
{
    auto *self = static_cast<TcpListener *>(server->data);
    // Failed accepts are dropped, and data is null once the listener is destroyed.
    if (self && status >= 0) {
        self->m_listener->onConnection(server, self->m_port);
    }
}

} // namespace corvex
