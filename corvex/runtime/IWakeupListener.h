#pragma once

namespace corvex {

class IWakeupListener
{
public:
    virtual ~IWakeupListener() = default;

    virtual void onWakeup() = 0;   // called on the event-loop thread
};

} // namespace corvex
