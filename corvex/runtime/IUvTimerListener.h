#pragma once

namespace corvex {

class UvTimer;

class IUvTimerListener
{
public:
    virtual ~IUvTimerListener() = default;

    virtual void onTimeout(UvTimer *timer) = 0;   // called on the event-loop thread
};

} // namespace corvex
