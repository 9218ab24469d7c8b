/*
 * Owns a libuv TCP server handle and a check handle. onConnection() passes each connection to the
 * listener through accept(), which counts the accepts of the turn and arms the check. onTurnEnd()
 * resets the count and takes any connection deferred by the burst limit. Running out of
 * descriptors makes pause() close the handle and start a one-shot timer, whose onTimeout() listens
 * again on the port that bind() recorded. Callbacks reach the object through the handles' data
 * pointers, which are cleared before a handle is dropped.
 */
#include "corvex/http/TcpListener.h"

#include <cstring>

#include "corvex/http/ITcpServerListener.h"
#include "corvex/runtime/Handle.h"
#include "corvex/runtime/UvTimer.h"

namespace corvex {

TcpListener::TcpListener(const char *host, uint16_t port, ITcpServerListener *listener) :
    m_host((host && *host) ? host : "127.0.0.1"),
    m_port(port),
    m_listener(listener)
{
    // Only a host containing ':' is tried as IPv6. A host that parses as neither form leaves
    // m_family at 0, which bind() reports as UV_EAI_FAMILY.
    if (strchr(m_host.data(), ':') &&
        uv_ip6_addr(m_host.data(), port, reinterpret_cast<sockaddr_in6 *>(&m_addr)) == 0) {
        m_family = 6;
    }
    else if (uv_ip4_addr(m_host.data(), port, reinterpret_cast<sockaddr_in *>(&m_addr)) == 0) {
        m_family = 4;
    }

    m_turn = new uv_check_t();
    uv_check_init(uv_default_loop(), m_turn);
    m_turn->data = this;
}


TcpListener::~TcpListener()
{
    // The timer goes first so that no onTimeout() reaches a half-destroyed object; late handle
    // callbacks find null data and return.
    m_pause.reset();
    m_turn->data = nullptr;
    Handle::deleteLater(m_turn);
    if (m_handle) {
        m_handle->data = nullptr;
        Handle::deleteLater(m_handle);
    }
}


int TcpListener::bind()
{
    if (m_family == 0) {
        return UV_EAI_FAMILY;
    }

    const int rc = listen();
    if (rc < 0) {
        return rc;
    }

    if (m_port == 0) {
        sockaddr_storage bound{};
        int size = sizeof(bound);
        if (uv_tcp_getsockname(m_handle, reinterpret_cast<sockaddr *>(&bound), &size) == 0) {
            m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                                       : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
        }
    }

    // A bind after a pause takes the same port.
    if (m_family == 6) {
        // Example: when bound with port 0, the system may pick 43512. m_addr now holds 43512, so
        // listen() after a pause takes that port again rather than a new one.
        reinterpret_cast<sockaddr_in6 *>(&m_addr)->sin6_port = htons(m_port);
    }
    else {
        reinterpret_cast<sockaddr_in *>(&m_addr)->sin_port = htons(m_port);
    }

    return m_port;
}


void TcpListener::onTimeout(UvTimer *)
{
    if (listen() < 0) {
        pause();
    }
}


void TcpListener::onConnection(uv_stream_t *server, int status)
{
    auto *self = static_cast<TcpListener *>(server->data);
    // data is null after pause() or destruction dropped the handle, so a callback still queued for
    // that handle is ignored.
    if (!self) {
        return;
    }

    if (status == UV_EMFILE || status == UV_ENFILE) {
        self->pause();
        return;
    }

    if (status < 0) {
        return;
    }

    // Not accepted now, the connection waits in the loop, which stops
    // watching the socket until it is.
    if (self->m_accepted >= kAcceptBurst) {
        self->m_deferred = true;
        return;
    }

    self->accept();
}


void TcpListener::onTurnEnd(uv_check_t *check)
{
    auto *self = static_cast<TcpListener *>(check->data);
    if (!self) {
        return;
    }

    uv_check_stop(check);
    self->m_accepted = 0;
    if (self->m_deferred && self->m_handle) {
        self->m_deferred = false;
        self->accept();
    }
}


void TcpListener::accept()
{
    // The first accept of a turn arms the check. Example: after 16 accepts the 17th waits;
    // onTurnEnd() resets the count to 0 and accepts it, which makes the count 1 and arms the check
    // for the next turn.
    if (m_accepted++ == 0) {
        uv_check_start(m_turn, onTurnEnd);
    }

    m_listener->onConnection(reinterpret_cast<uv_stream_t *>(m_handle), m_port);
}


int TcpListener::listen()
{
    if (!m_handle) {
        m_handle = new uv_tcp_t();
        uv_tcp_init(uv_default_loop(), m_handle);
        m_handle->data = this;
        uv_tcp_nodelay(m_handle, 1);
    }

    int rc = uv_tcp_bind(m_handle, reinterpret_cast<const sockaddr *>(&m_addr), 0);
    if (rc == 0) {
        rc = uv_listen(reinterpret_cast<uv_stream_t *>(m_handle), 511, onConnection);
    }

    return rc;
}


// The loop calls back with the error again at once for as long as the
// socket listens: only closing it ends that.
void TcpListener::pause()
{
    m_deferred = false;   // closed with the socket
    if (m_handle) {
        m_handle->data = nullptr;
        Handle::deleteLater(m_handle);
        m_handle = nullptr;
    }

    if (!m_pause) {
        m_pause = std::make_unique<UvTimer>(this);
    }
    m_pause->start(kPauseMs, 0);
}

} // namespace corvex
