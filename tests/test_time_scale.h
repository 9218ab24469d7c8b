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

// Seconds a process built with ThreadSanitizer may take, on top of its own
// bound, to exit after freeing a 2 GB RandomX dataset from the heap: the
// sanitizer's free() clears its metadata for every byte of the block (3.5 s
// on a quiet machine, 16 s at a load of 20 on 8 cores). 0 in other builds.
inline int datasetFreeSeconds()
{
#if defined(__SANITIZE_THREAD__)
    return 30;
#else
    return 0;
#endif
}

} // namespace qs_test
