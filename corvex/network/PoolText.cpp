#include "corvex/network/PoolText.h"

#include <cstring>

#include "corvex/runtime/Utf8.h"

namespace corvex {

namespace {

constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kCsi = 0x9b;
constexpr unsigned char kSt  = 0x9c;


bool within(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}


// The C1 control (0x80-0x9F) at text[i], its size in *n: a lone byte, or
// U+0080-U+009F in UTF-8. 0 with *n = 0 when none is there. REQUIRES: text[i]
// is not inside a valid UTF-8 character.
unsigned char c1At(const unsigned char *text, size_t size, size_t i, size_t *n)
{
    if (within(text[i], 0x80, 0x9f)) {
        *n = 1;
        return text[i];
    }

    if (text[i] == 0xc2 && i + 1 < size && within(text[i + 1], 0x80, 0x9f)) {
        *n = 2;
        return text[i + 1];
    }

    *n = 0;
    return 0;
}


// Past the text of an OSC, DCS, SOS, PM or APC that starts at text[i]: past
// BEL or ST when one ends it, else at the next ESC or C1 control, or the end.
size_t pastString(const unsigned char *text, size_t size, size_t i)
{
    while (i < size) {
        if (text[i] == 0x07) {
            return i + 1;
        }
        if (text[i] == kEsc) {
            return i + 1 < size && text[i + 1] == '\\' ? i + 2 : i;
        }

        size_t n              = 0;
        const unsigned char c = c1At(text, size, i, &n);
        if (n > 0) {
            return c == kSt ? i + n : i;
        }

        const size_t m = utf8SequenceLength(text + i, size - i);
        i += m > 0 ? m : 1;
    }

    return i;
}


// Past the run of text from text[i] that stays as it is: printable ASCII
// and valid UTF-8 characters other than C1 controls.
size_t pastText(const unsigned char *text, size_t size, size_t i)
{
    while (i < size) {
        if (within(text[i], 0x20, 0x7e)) {
            ++i;
            continue;
        }
        if (text[i] == 0xc2 && i + 1 < size && within(text[i + 1], 0x80, 0x9f)) {
            break;
        }

        const size_t m = utf8SequenceLength(text + i, size - i);
        if (m == 0) {
            break;
        }
        i += m;
    }

    return i;
}


// Past the escape sequence or C1 control at text[i]; i when none is there.
size_t pastControl(const unsigned char *text, size_t size, size_t i)
{
    unsigned char kind = 0;   // the C1 control, 0x80-0x9F
    size_t n           = 0;
    if (text[i] == kEsc) {
        if (i + 1 < size && within(text[i + 1], 0x40, 0x5f)) {
            kind = static_cast<unsigned char>(text[i + 1] + 0x40);   // ESC '[' is CSI, ESC ']' OSC...
            n    = 2;
        }
        else {
            // Intermediate bytes, then one final byte: ESC '(' 'B', ESC '7', ESC 'c'.
            size_t j = i + 1;
            while (j < size && within(text[j], 0x20, 0x2f)) {
                ++j;
            }

            return j < size && within(text[j], 0x30, 0x7e) ? j + 1 : j;
        }
    }
    else {
        kind = c1At(text, size, i, &n);
        if (n == 0) {
            return i;
        }
    }

    i += n;
    switch (kind) {
    case kCsi:
        // Parameter and intermediate bytes, then one final byte.
        while (i < size && within(text[i], 0x20, 0x3f)) {
            ++i;
        }

        return i < size && within(text[i], 0x40, 0x7e) ? i + 1 : i;

    case 0x90: // DCS
    case 0x98: // SOS
    case 0x9d: // OSC
    case 0x9e: // PM
    case 0x9f: // APC
        return pastString(text, size, i);

    default:
        return i;
    }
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
        const size_t run = pastText(bytes, size, i);
        if (run != i) {
            out.append(text + i, run - i);
            i = run;
            continue;
        }

        if (bytes[i] < 0x80 && bytes[i] != kEsc) {
            out += ' ';   // a control character: below 32, or 127
            ++i;
            continue;
        }

        const size_t past = pastControl(bytes, size, i);
        if (past != i) {
            i = past;
            continue;
        }

        out += text[i++];   // a byte that is not UTF-8
    }

    return out;
}

} // namespace corvex
