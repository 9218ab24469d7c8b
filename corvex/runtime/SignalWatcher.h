#pragma once

#include <uv.h>

namespace corvex {

class ISignalListener;

// Watches SIGHUP, SIGINT, SIGTERM and SIGUSR1 on the default event loop and
// ignores SIGPIPE. Each signal is logged with the signal tag (SIGUSR1 only
// at verbose level 5 or more) and then handed to the listener.
class SignalWatcher
{
public:
    explicit SignalWatcher(ISignalListener *listener);
    ~SignalWatcher();

    SignalWatcher(const SignalWatcher &)            = delete;
    SignalWatcher &operator=(const SignalWatcher &) = delete;

private:
    static constexpr int kCount = 4;

    static void onSignal(uv_signal_t *handle, int signum);

    ISignalListener *m_listener;
    uv_signal_t *m_signals[kCount]{};
};

} // namespace corvex
