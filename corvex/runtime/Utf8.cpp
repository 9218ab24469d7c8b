/*
 * Checks a UTF-8 lead byte and its continuation bytes, with the lead byte choosing the allowed
 * range of the second byte.
 */
#include "corvex/runtime/Utf8.h"

namespace corvex {

size_t utf8SequenceLength(const unsigned char *p, size_t left)
{
    const unsigned char c = p[0];
    size_t length         = 0;
    unsigned char low     = 0x80;
    unsigned char high    = 0xbf;
    // Lead bytes 0xc0 and 0xc1 are left out, since they can only start overlong two-byte forms.
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    }
    else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        // After 0xe0 the second byte must be at least 0xa0, and after 0xed at most 0x9f.
        low    = c == 0xe0 ? 0xa0 : 0x80;
        high   = c == 0xed ? 0x9f : 0xbf;
    }
    else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        low    = c == 0xf0 ? 0x90 : 0x80;
        high   = c == 0xf4 ? 0x8f : 0xbf;
    }
    // length is tested before p[1] is read, and left before that too, so ASCII and cut-short input
    // return 0 without reading past the buffer.
    if (length == 0 || left < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xbf) {
            return 0;
        }
    }
    return length;
}

} // namespace corvex
