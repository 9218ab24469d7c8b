#pragma once

#include <string>

namespace corvex {

// Text a pool supplied, as it may stand inside one log line: every control
// character (below 32, and 127: line breaks, escapes) becomes a blank, so a
// pool can neither start a line of its own nor colour or move the console.
// Null gives an empty text.
inline std::string printablePoolText(const char *text)
{
    std::string out(text ? text : "");
    for (auto &c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = ' ';
        }
    }

    return out;
}

} // namespace corvex
