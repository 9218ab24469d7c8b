#pragma once

#include <functional>

namespace corvex {

class IWakeupListener;

// A cross-thread wake-up of the default event loop. send() is safe from any
// thread; the callback then runs on the loop thread. Several sends before it
// runs are merged into one run, so the callback handles all pending work.
// Created and destroyed on the loop thread.
class UvWakeup
{
public:
    explicit UvWakeup(std::function<void()> &&callback);   // callback must not be empty
    explicit UvWakeup(IWakeupListener *listener);
    ~UvWakeup();

    UvWakeup(const UvWakeup &)            = delete;
    UvWakeup &operator=(const UvWakeup &) = delete;

    void send();

private:
    struct Private;
    Private *d;
};

} // namespace corvex
