#include "corvex/network/PoolText.h"

#include <cstring>

namespace corvex {

namespace {

bool within(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}


// Past the escape sequence whose ESC is at text[at]; see printablePoolText.
size_t pastEscape(const unsigned char *text, size_t size, size_t at)
{
    size_t i = at + 1;
    if (i == size) {
        return i;
    }

    const unsigned char kind = text[i];
    if (kind == '[') {
        // Parameter bytes, intermediate bytes, one final byte.
        ++i;
        while (i < size && within(text[i], 0x30, 0x3f)) {
            ++i;
        }
        while (i < size && within(text[i], 0x20, 0x2f)) {
            ++i;
        }

        return i < size && within(text[i], 0x40, 0x7e) ? i + 1 : i;
    }

    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        // A string up to BEL or ESC '\\', or to the end when unterminated.
        for (++i; i < size; ++i) {
            if (text[i] == 0x07) {
                return i + 1;
            }
            if (text[i] == 0x1b && i + 1 < size && text[i + 1] == '\\') {
                return i + 2;
            }
        }

        return i;
    }

    // Intermediate bytes, then one final byte: ESC '(' 'B', ESC '7', ESC 'c'.
    while (i < size && within(text[i], 0x20, 0x2f)) {
        ++i;
    }

    return i < size && within(text[i], 0x30, 0x7e) ? i + 1 : i;
}

} // namespace


std::string printablePoolText(const char *text)
{
    if (!text) {
        return {};
    }

    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const size_t size  = strlen(text);
    std::string out;
    out.reserve(size);

    for (size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c == 0x1b) {
            i = pastEscape(bytes, size, i);
            continue;
        }

        out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
        ++i;
    }

    return out;
}

} // namespace corvex
