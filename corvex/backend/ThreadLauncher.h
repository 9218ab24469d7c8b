#pragma once

#include <cstdint>
#include <pthread.h>

namespace corvex {

// Starts worker threads placed on their logical processor before they run
// any code (the thread is created with its CPU affinity set). A processor
// the process may not run on leaves the placement to the system, with a
// warning. The start function is a seam: tests replace it to make thread
// creation fail.
class ThreadLauncher
{
public:
    using Body  = void *(*)(void *);
    using Start = bool (*)(pthread_t *thread, int64_t affinity, Body body, void *arg);

    // affinity < 0: placed by the system. False when no thread was created.
    // Calls the installed start function, by default startPlaced.
    static bool start(pthread_t *thread, int64_t affinity, Body body, void *arg);
    static bool startPlaced(pthread_t *thread, int64_t affinity, Body body, void *arg);
    // Null restores startPlaced.
    static void setStartFunction(Start start);
};

} // namespace corvex
