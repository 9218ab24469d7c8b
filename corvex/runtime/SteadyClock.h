#pragma once

namespace corvex {

class SteadyClock
{
public:
    static double milliseconds();   // monotonic, with fractions of a millisecond
};

} // namespace corvex
