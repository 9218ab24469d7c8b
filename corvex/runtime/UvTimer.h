#pragma once

#include <cstdint>
#include <uv.h>

namespace corvex {

class IUvTimerListener;

// A timer on the default event loop that calls its listener's onTimeout on
// the loop thread. Idle until started; repeat 0 fires once. Created and
// destroyed on the loop thread; destruction stops it and releases the handle.
class UvTimer
{
public:
    explicit UvTimer(IUvTimerListener *listener);
    UvTimer(IUvTimerListener *listener, uint64_t timeout, uint64_t repeat);
    ~UvTimer();

    UvTimer(const UvTimer &)            = delete;
    UvTimer &operator=(const UvTimer &) = delete;

    int id() const { return m_id; }
    uint64_t repeat() const;
    void setRepeat(uint64_t repeat);            // takes effect at the next expiry
    void singleShot(uint64_t timeout, int id = 0);
    void start(uint64_t timeout, uint64_t repeat);
    void stop();

private:
    static void onTimer(uv_timer_t *handle);

    int m_id                     = 0;
    IUvTimerListener *m_listener = nullptr;
    uv_timer_t *m_handle         = nullptr;
};

} // namespace corvex
