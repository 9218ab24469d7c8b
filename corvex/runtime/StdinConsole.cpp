/*
 * Reads standard input one byte at a time on the default event loop and passes each byte to the
 * listener as a key. The constructor opens a tty handle on descriptor 0 for a terminal or a pipe,
 * puts a real terminal into raw mode so keys arrive without Enter, and starts reading into the
 * one-byte m_key buffer. onRead releases the handle at end of input, after which isActive reports
 * false.
 */
#include "corvex/runtime/StdinConsole.h"

#include "corvex/runtime/Handle.h"
#include "corvex/runtime/IStdinListener.h"

#include <unistd.h>

namespace corvex {

StdinConsole::StdinConsole(IStdinListener *listener) :
    m_listener(listener)
{
    if (!isSupported()) {
        return;
    }

    auto *tty = new uv_tty_t;
    if (uv_tty_init(uv_default_loop(), tty, STDIN_FILENO, 1) < 0) {
        delete tty;
        return;
    }
    m_tty       = tty;
    m_tty->data = this;

    // A handle that cannot be read stays open, so isActive is true, but no read is started.
    if (!uv_is_readable(reinterpret_cast<uv_stream_t *>(m_tty))) {
        return;
    }
    if (uv_guess_handle(STDIN_FILENO) == UV_TTY) {
        // Only a real terminal has modes. m_raw records success so that the destructor resets only
        // what was changed.
        m_raw = uv_tty_set_mode(m_tty, UV_TTY_MODE_RAW) == 0;
    }
    uv_read_start(reinterpret_cast<uv_stream_t *>(m_tty), onAlloc, onRead);
}

StdinConsole::~StdinConsole()
{
    if (m_raw) {
        uv_tty_reset_mode();
    }
    Handle::deleteLater(m_tty);
}

bool StdinConsole::isSupported()
{
    const uv_handle_type type = uv_guess_handle(STDIN_FILENO);
    return type == UV_TTY || type == UV_NAMED_PIPE;
}

void StdinConsole::onAlloc(uv_handle_t *handle, size_t, uv_buf_t *buf)
{
    auto *console = static_cast<StdinConsole *>(handle->data);
    // A one-byte buffer makes each read deliver a single byte, so each key gets its own call.
    buf->base     = &console->m_key;
    buf->len      = 1;
}

void StdinConsole::onRead(uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf)
{
    auto *console = static_cast<StdinConsole *>(stream->data);
    if (nread < 0) {
        uv_read_stop(stream);
        Handle::deleteLater(console->m_tty);
        // Clearing it makes isActive false and keeps the destructor from releasing the handle
        // again.
        console->m_tty = nullptr;
        return;
    }
    // An nread of 0 means nothing was read and is ignored.
    if (nread == 1) {
        console->m_listener->onKeyPressed(buf->base[0]);
    }
}

} // namespace corvex
