/*
 * Parses a TCP port from text with a bounded decimal loop and reports why text is rejected;
 * digitsEnd finds where a leading run of digits stops.
 */
#include "corvex/runtime/PortText.h"

namespace corvex {

PortText::Status PortText::read(const char *text, uint16_t *port)
{
    if (!text || *text < '0' || *text > '9') {
        return kNoDigits;
    }

    uint32_t value = 0;
    bool big       = false;
    const char *p  = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        // Clamping keeps value from overflowing on long input: 65536 * 10 + 9 still fits in 32
        // bits, so "99999999999" reads as out of range.
        if (value > 65535) {
            big   = true;
            value = 65536;   // stays above the range however many digits follow
        }
    }

    // Checked before the range, so "70000x" gives kTrailing rather than kOutOfRange.
    if (*p != '\0') {
        return kTrailing;
    }
    if (big || value == 0) {
        return kOutOfRange;
    }
    if (port) {
        *port = static_cast<uint16_t>(value);
    }
    return kValid;
}


const char *PortText::digitsEnd(const char *text)
{
    // Null text comes back as null.
    while (text && *text >= '0' && *text <= '9') {
        ++text;
    }
    return text;
}

} // namespace corvex
