#pragma once

namespace corvex {

class ISignalListener
{
public:
    virtual ~ISignalListener() = default;

    virtual void onSignalReceived(int signum) = 0;   // called on the event-loop thread
};

} // namespace corvex
