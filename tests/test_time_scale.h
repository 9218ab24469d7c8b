#pragma once
// Waits in tests that run other processes are multiplied by QS_TEST_TIME_SCALE
// (a whole number; 1 when unset or not a positive number). The sanitizer runs
// set it: there every process starts and runs several times slower, and a
// wait sized for the plain build fails on time alone.

#include <chrono>
#include <cstdlib>

namespace qs_test {

inline int timeScale()
{
    static const int scale = [] {
        const char *text = std::getenv("QS_TEST_TIME_SCALE");
        const int n      = text ? std::atoi(text) : 1;
        return n > 0 ? n : 1;
    }();
    return scale;
}

template <class Rep, class Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> d)
{
    return d * timeScale();
}

} // namespace qs_test
