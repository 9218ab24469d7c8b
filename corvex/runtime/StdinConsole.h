#pragma once

#include <uv.h>

namespace corvex {

class IStdinListener;

// Single keys from standard input. Only a terminal (switched to raw mode)
// or a pipe is read; each byte read is one onKeyPressed call. End of input
// or a read error closes the console silently. Destruction restores the
// terminal mode.
class StdinConsole
{
public:
    explicit StdinConsole(IStdinListener *listener);
    ~StdinConsole();

    StdinConsole(const StdinConsole &)            = delete;
    StdinConsole &operator=(const StdinConsole &) = delete;

    static bool isSupported();
    bool isActive() const { return m_tty != nullptr; }

private:
    static void onAlloc(uv_handle_t *handle, size_t suggested, uv_buf_t *buf);
    static void onRead(uv_stream_t *stream, ssize_t nread, const uv_buf_t *buf);

    char m_key                 = 0;
    IStdinListener *m_listener = nullptr;
    uv_tty_t *m_tty            = nullptr;
    bool m_raw                 = false;
};

} // namespace corvex
