/*
 * Creates pthreads with a one-processor affinity attribute, falling back to an unplaced thread,
 * behind a replaceable start function.
 */
#include "corvex/backend/ThreadLauncher.h"

#include <sched.h>

#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

ThreadLauncher::Start startFunction = ThreadLauncher::startPlaced;

} // namespace


bool ThreadLauncher::startPlaced(pthread_t *thread, int64_t affinity, Body body, void *arg)
{
    // Affinities at or beyond CPU_SETSIZE cannot enter a cpu_set_t and go straight to system
    // placement, without a warning.
    if (affinity >= 0 && affinity < CPU_SETSIZE) {
        pthread_attr_t attr;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<int>(affinity), &set);

        pthread_attr_init(&attr);
        pthread_attr_setaffinity_np(&attr, sizeof(set), &set);
        const int rc = pthread_create(thread, &attr, body, arg);
        pthread_attr_destroy(&attr);
        if (rc == 0) {
            return true;
        }
        // A failed placed creation is retried once without attributes, so the result depends only
        // on that second try.
        Logger::print(LogLevel::WARNING, "CPU #%02lld warning: \"can't run a thread there, the system places it\"",
                      static_cast<long long>(affinity));
    }
    return pthread_create(thread, nullptr, body, arg) == 0;
}


bool ThreadLauncher::start(pthread_t *thread, int64_t affinity, Body body, void *arg)
{
    return startFunction(thread, affinity, body, arg);
}


void ThreadLauncher::setStartFunction(Start start)
{
    startFunction = start ? start : startPlaced;
}

} // namespace corvex
