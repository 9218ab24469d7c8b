/*
 * Carries signals out of signal context over a pipe. onSignal writes the signal number as one byte
 * into the write end, and a detached thread blocked in watch reads it and calls the current
 * callback. SIGSEGV never reaches the pipe: it is reported on standard error and the process
 * exits. installSignalWatch stores the callback and creates the pipe and thread before the
 * handlers exist, so a handled signal always finds an open pipe.
 */
#include "vashmore/app/SignalWatch.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace dev
{
namespace eth
{
namespace
{
// Read end for watch, write end for onSignal; both stay -1 until the first install succeeds.
int s_pipe[2] = {-1, -1};
std::mutex s_callbackMutex;
std::function<void(int)> s_callback;
// Set on entry to the crash report, so a second SIGSEGV raised while writing it exits at once
// instead of recursing.
volatile sig_atomic_t s_inSegvReport = 0;

void writeAll(int fd, const char* text, size_t size)
{
    // Loops because write may take only part of the text; it retries after EINTR and stops on zero
    // or any other error.
    while (size)
    {
        ssize_t n = ::write(fd, text, size);
        if (n <= 0)
        {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        text += n;
        size -= static_cast<size_t>(n);
    }
}

void writeText(const char* text)
{
    writeAll(STDERR_FILENO, text, std::strlen(text));
}

void segvReport()
{
    if (s_inSegvReport)
        _exit(128);
    s_inSegvReport = 1;
    writeText("SIGSEGV encountered ...\n");
    writeText("stack trace:\n");
    void* frames[100];
    int count = backtrace(frames, 100);
    char line[64];
    std::snprintf(line, sizeof(line), "backtrace() returned %d addresses\n", count);
    writeText(line);
    // One line per frame, written without allocating (this runs in the handler).
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // _exit ends the process without atexit handlers or static destructors.
    _exit(128);
}

void onSignal(int sig)
{
    if (sig == SIGSEGV)
        segvReport();
    // errno is saved and restored so the interrupted code finds its own value after the write.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = ::write(s_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void watch()
{
    while (true)
    {
        unsigned char byte = 0;
        ssize_t n = ::read(s_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // The callback is copied under the lock and called outside it, so installSignalWatch can
        // replace it during a slow callback without waiting.
        std::function<void(int)> callback;
        {
            std::lock_guard<std::mutex> lock(s_callbackMutex);
            callback = s_callback;
        }
        if (callback)
            callback(byte);
    }
}
}  // namespace

void installSignalWatch(std::function<void(int)> onSignalFn)
{
    {
        std::lock_guard<std::mutex> lock(s_callbackMutex);
        // Stored before the handlers are installed, so the first delivered signal already sees the
        // new function.
        s_callback = std::move(onSignalFn);
    }
    static std::once_flag once;
    // If pipe2 throws, call_once leaves the flag unset and the next call tries again; no handler
    // is installed on that path.
    std::call_once(once, [] {
        if (::pipe2(s_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        std::thread(watch).detach();
        // Preload the unwinder so the crash report does not load it in signal context.
        void* frame[1];
        backtrace(frame, 1);
    });
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // Blocking calls interrupted by these signals restart instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGSEGV, &sa, nullptr);
}

}  // namespace eth
}  // namespace dev
