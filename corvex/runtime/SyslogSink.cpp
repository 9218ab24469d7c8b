/*
 * Forwards plain log lines to the system log, opening the connection when constructed and closing
 * it when destroyed.
 */
#include "corvex/runtime/SyslogSink.h"

#include <syslog.h>

namespace corvex {

SyslogSink::SyslogSink()
{
    openlog("corvex", LOG_PID, LOG_USER);
}

SyslogSink::~SyslogSink()
{
    closelog();
}

void SyslogSink::print(uint64_t, int level, const char *line, size_t offset, size_t, bool colors)
{
    // Coloured copies are dropped; only the plain form of a line reaches syslog.
    if (colors) {
        return;
    }
    // A negative level gets LOG_INFO, and offset skips the time stamp in front of the text.
    syslog(level < 0 ? LOG_INFO : level, "%s", line + offset);
}

} // namespace corvex
