#include "corvex/runtime/ConsoleSink.h"

#include "corvex/runtime/Handle.h"
#include "corvex/runtime/Logger.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvex {

namespace {

bool isTtyOrPipe(uv_handle_type type)
{
    return type == UV_TTY || type == UV_NAMED_PIPE;
}

// The event library switches the descriptor it wraps to non-blocking mode;
// writes through the C library would then fail with EAGAIN on a full pipe.
void restoreBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
}

// Standard output sent to the null device on purpose: nothing to say.
bool isDiscarded(int fd)
{
    struct stat out {};
    struct stat null {};
    return fstat(fd, &out) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev;
}

} // namespace

ConsoleSink::ConsoleSink()
{
    if (!isSupported()) {
        Logger::colorsEnabled = false;
        static bool said = false;
        if (!said && !isDiscarded(STDOUT_FILENO)) {
            said = true;
            fputs(kNotice, stderr);
            fputc('\n', stderr);
            fflush(stderr);
        }
        return;
    }

    m_open = true;
    m_tty  = new uv_tty_t;
    if (uv_tty_init(uv_default_loop(), m_tty, 1, 0) < 0) {
        Logger::colorsEnabled = false;
        delete m_tty;
        m_tty = nullptr;   // never initialised: nothing to close, plain lines still go out
        return;
    }

    uv_tty_set_mode(m_tty, UV_TTY_MODE_NORMAL);
    restoreBlocking(STDOUT_FILENO);
}

ConsoleSink::~ConsoleSink()
{
    Handle::deleteLater(m_tty);
}

bool ConsoleSink::isSupported()
{
    return isTtyOrPipe(uv_guess_handle(STDOUT_FILENO));
}

void ConsoleSink::print(uint64_t, int, const char *line, size_t, size_t size, bool colors)
{
    if (!m_open || colors != Logger::colorsEnabled) {
        return;
    }
    fwrite(line, 1, size, stdout);
    fflush(stdout);
}

} // namespace corvex
