#pragma once
// A TCP port as text, in an address ("host:3333") or an option
// (--http-port=8080): decimal digits alone, 1 to 65535. Pure functions; any
// thread.

#include <cstdint>

namespace corvex {

namespace PortText {

enum Status {
    kValid,        // digits alone, 1 to 65535
    kNoDigits,     // empty, or not starting with a digit
    kOutOfRange,   // 0, or above 65535
    kTrailing,     // digits followed by anything else ("3333/", "1:2", "80 ")
};

// Reads the port that fills text up to its end. port is set only for
// kValid. Null text gives kNoDigits.
Status read(const char *text, uint16_t *port = nullptr);

// The digits at the start of text (all of them, however many), for a line
// that names a port out of range.
const char *digitsEnd(const char *text);

} // namespace PortText

} // namespace corvex
