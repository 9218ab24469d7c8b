#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

// A destination of log lines. Every line arrives twice: the coloured form
// (colors true) and the plain form without escape sequences (colors false).
// Called under the log core's lock: a sink must never log.
class ILogSink
{
public:
    virtual ~ILogSink() = default;

    // timestamp: wall-clock milliseconds; offset: length of the time-stamp
    // prefix of this form (0 for raw lines); size: bytes including the newline.
    virtual void print(uint64_t timestamp, int level, const char *line, size_t offset, size_t size, bool colors) = 0;
};

} // namespace corvex
