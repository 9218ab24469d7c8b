/*
 * Turns the watched process signals into calls on the event loop thread. The constructor ignores
 * SIGPIPE and starts one handle per signal, each pointing back at the watcher. onSignal logs the
 * signal and forwards it to the listener, and the destructor stops the handles and hands them to
 * Handle::deleteLater.
 */
#include "corvex/runtime/SignalWatcher.h"

#include "corvex/runtime/Handle.h"
#include "corvex/runtime/ISignalListener.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

#include <csignal>

namespace corvex {

namespace {

// The number of entries here must equal kCount, which sizes m_signals and bounds the constructor's
// loop.
const int kSignals[] = { SIGHUP, SIGINT, SIGTERM, SIGUSR1 };

} // namespace

// Ignoring SIGPIPE makes a write to a closed socket fail with an error instead of ending the
// process. Signals are then delivered only while the default loop runs.
SignalWatcher::SignalWatcher(ISignalListener *listener) :
    m_listener(listener)
{
    ::signal(SIGPIPE, SIG_IGN);

    for (int i = 0; i < kCount; ++i) {
        auto *handle = new uv_signal_t;
        // The static callback gets the watcher back from data.
        handle->data = this;
        uv_signal_init(uv_default_loop(), handle);
        uv_signal_start(handle, onSignal, kSignals[i]);
        m_signals[i] = handle;
    }
}

SignalWatcher::~SignalWatcher()
{
    for (uv_signal_t *handle : m_signals) {
        uv_signal_stop(handle);
        // A libuv handle must be closed before its memory is freed, so deletion goes through
        // Handle::deleteLater rather than delete.
        Handle::deleteLater(handle);
    }
}

void SignalWatcher::onSignal(uv_signal_t *handle, int signum)
{
    switch (signum) {
    case SIGHUP:
        Logger::print(LogLevel::WARNING, "%s \x1b[0;33mSIGHUP received, exiting\x1b[0m", LogTag::signal());
        break;
    case SIGINT:
        Logger::print(LogLevel::WARNING, "%s \x1b[0;33mSIGINT received, exiting\x1b[0m", LogTag::signal());
        break;
    case SIGTERM:
        Logger::print(LogLevel::WARNING, "%s \x1b[0;33mSIGTERM received, exiting\x1b[0m", LogTag::signal());
        break;
    case SIGUSR1:
        if (Logger::verboseLevel >= 5) {
            Logger::print(LogLevel::INFO, "%s \x1b[1;37mSIGUSR1 received\x1b[0m", LogTag::signal());
        }
        break;
    default:
        break;
    }

    // Every watched signal reaches the listener, SIGUSR1 included, whatever the verbosity; what
    // happens next is up to the listener.
    static_cast<SignalWatcher *>(handle->data)->m_listener->onSignalReceived(signum);
}

} // namespace corvex
