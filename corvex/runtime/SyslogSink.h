#pragma once

#include "corvex/runtime/ILogSink.h"

namespace corvex {

// Sends the plain form of every line, without its time stamp, to the system
// log under the identity "corvex" (pid included, user facility). Raw lines
// go out at the info priority.
class SyslogSink : public ILogSink
{
public:
    SyslogSink();
    ~SyslogSink() override;

    void print(uint64_t timestamp, int level, const char *line, size_t offset, size_t size, bool colors) override;
};

} // namespace corvex
