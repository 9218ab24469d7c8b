/*
 * Reads the monotonic steady clock as fractional milliseconds, unaffected by wall-clock changes.
 */
#include "corvex/runtime/SteadyClock.h"

#include <chrono>

namespace corvex {

double SteadyClock::milliseconds()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

} // namespace corvex
