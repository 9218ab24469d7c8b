/*
 * Wraps a libuv timer on the default loop and forwards each expiry to one listener. The handle's
 * data field points back at the wrapper so the static callback can reach it.
 */
#include "corvex/runtime/UvTimer.h"

#include "corvex/runtime/Handle.h"
#include "corvex/runtime/IUvTimerListener.h"

namespace corvex {

UvTimer::UvTimer(IUvTimerListener *listener) :
    m_listener(listener),
    m_handle(new uv_timer_t)
{
    // Set before the timer can fire, so onTimer can find this object.
    m_handle->data = this;
    uv_timer_init(uv_default_loop(), m_handle);
}

UvTimer::UvTimer(IUvTimerListener *listener, uint64_t timeout, uint64_t repeat) :
    UvTimer(listener)
{
    start(timeout, repeat);
}

UvTimer::~UvTimer()
{
    // Stopped first so libuv makes no more callbacks into the object being destroyed.
    stop();
    Handle::deleteLater(m_handle);
}

uint64_t UvTimer::repeat() const
{
    return uv_timer_get_repeat(m_handle);
}

void UvTimer::setRepeat(uint64_t repeat)
{
    uv_timer_set_repeat(m_handle, repeat);
}

void UvTimer::singleShot(uint64_t timeout, int id)
{
    m_id = id;
    // The repeat is cleared and the timer stopped before starting, so any earlier repeating
    // schedule becomes a single expiry.
    uv_timer_set_repeat(m_handle, 0);
    uv_timer_stop(m_handle);
    uv_timer_start(m_handle, onTimer, timeout, 0);
}

void UvTimer::start(uint64_t timeout, uint64_t repeat)
{
    uv_timer_start(m_handle, onTimer, timeout, repeat);
}

void UvTimer::stop()
{
    // The repeat is cleared too, so repeat() reads 0 afterwards.
    uv_timer_set_repeat(m_handle, 0);
    uv_timer_stop(m_handle);
}

void UvTimer::onTimer(uv_timer_t *handle)
{
    // Recovers the wrapper from the data field set in the constructor.
    auto *timer = static_cast<UvTimer *>(handle->data);
    timer->m_listener->onTimeout(timer);
}

} // namespace corvex
