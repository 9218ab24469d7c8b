#pragma once

namespace corvex {

class IStdinListener
{
public:
    virtual ~IStdinListener() = default;

    virtual void onKeyPressed(char key) = 0;   // called on the event-loop thread
};

} // namespace corvex
