#pragma once

#include <cstdint>
#include <memory>

#include <netinet/in.h>
#include <uv.h>

#include "corvex/runtime/IUvTimerListener.h"
#include "corvex/runtime/String.h"

namespace corvex {

class ITcpServerListener;
class UvTimer;

// The listening socket of the API server on a numeric IPv4 or IPv6 address
// (host names are not resolved; an empty host is 127.0.0.1). Each incoming
// connection goes to the listener, which accepts it; at most kAcceptBurst
// in one turn of the event loop, the next one at the end of that turn, so
// that the connections already open are read between bursts however fast
// new ones arrive. When the process is out
// of descriptors and the event loop cannot drop the waiting connection
// either, the socket is closed for kPauseMs and then bound again on the same
// port (again after each further pause while that fails), so the loop does
// not spin on the failing accept. Event-loop thread only; destruction closes
// the socket.
class TcpListener : public IUvTimerListener
{
public:
    static constexpr uint64_t kPauseMs     = 1000;
    static constexpr size_t kAcceptBurst   = 16;

    TcpListener(const char *host, uint16_t port, ITcpServerListener *listener);
    ~TcpListener() override;

    TcpListener(const TcpListener &)            = delete;
    TcpListener &operator=(const TcpListener &) = delete;

    // Binds and listens (backlog 511). Returns the port (the one the system
    // chose for port 0), or a negative event-loop error code: UV_EAI_FAMILY
    // for a host that is no numeric address, a bind or listen error else.
    int bind();

    const String &host() const      { return m_host; }
    uint16_t port() const           { return m_port; }
    int family() const              { return m_family; }
    // Not listening for the moment, after running out of descriptors.
    bool isPaused() const           { return m_handle == nullptr; }

    void onTimeout(UvTimer *timer) override;

private:
    static void onConnection(uv_stream_t *server, int status);
    static void onTurnEnd(uv_check_t *check);

    void accept();
    int listen();
    void pause();

    String m_host;
    uint16_t m_port;
    int m_family = 0;
    sockaddr_storage m_addr{};
    uv_tcp_t *m_handle = nullptr;
    uv_check_t *m_turn = nullptr;   // ends the loop turn's burst of accepts
    size_t m_accepted  = 0;         // in this turn
    bool m_deferred    = false;     // a connection waits for the turn's end
    ITcpServerListener *m_listener;
    std::unique_ptr<UvTimer> m_pause;
};

} // namespace corvex
