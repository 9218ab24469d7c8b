#pragma once

#include <cstddef>

namespace corvex {

// Receives one whole line: the bytes are NUL-terminated in place of the line
// feed and size excludes the terminator. The pointer is valid only during the call.
class ILineReceiver
{
public:
    virtual ~ILineReceiver() = default;

    virtual void onLine(char *line, size_t size) = 0;
};

} // namespace corvex
