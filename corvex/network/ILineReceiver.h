#pragma once

#include <cstddef>

namespace corvex {

// What a LineSplitter hands on, on the event-loop thread.
class ILineReceiver
{
public:
    virtual ~ILineReceiver() = default;

    // One whole line: the bytes are NUL-terminated in place of the line feed
    // and size excludes the terminator. The pointer is valid only during the call.
    virtual void onLine(char *line, size_t size) = 0;

    // One line over LineSplitter::kMaxLine that is discarded, called once per
    // line as soon as the splitter knows it is over the bound. exact: the line
    // held exactly size bytes, its line feed included. Not exact: its line
    // feed has not come yet and it is only known to hold more than size bytes
    // (size is then kMaxLine); the rest is skipped up to that line feed.
    virtual void onLineDropped(size_t size, bool exact) = 0;
};

} // namespace corvex
