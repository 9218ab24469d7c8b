/*
 * Scans JSON text byte by byte with a small state machine that knows whether it is in plain text,
 * a string, an escape or one of the two comment forms, and counts brackets only in plain text.
 * State, depth and offset persist across feed calls, so text split anywhere, even between the two
 * characters of a comment opener, measures the same as whole text. fits runs a fresh scanner over
 * one buffer.
 */
#include "corvex/runtime/JsonNesting.h"

namespace corvex {

bool JsonNesting::feed(const char *data, size_t size)
{
    // The offset advances only after a byte is handled, so the early return below leaves it on the
    // offending bracket.
    for (size_t i = 0; i < size && !m_tooDeep; ++i, ++m_offset) {
        const char c = data[i];
        switch (m_state) {
        case String:
            m_state = c == '\\' ? Escape : c == '"' ? Text : String;
            break;
        case Escape:
            m_state = String;
            break;
        case LineComment:
            if (c == '\n') {
                m_state = Text;
            }
            break;
        case BlockComment:
            if (c == '*') {
                m_state = BlockStar;
            }
            break;
        case BlockStar:
            m_state = c == '/' ? Text : c == '*' ? BlockStar : BlockComment;
            break;
        // A slash followed by neither / nor * falls through and is read as plain text, so in "/["
        // the bracket still counts.
        case Slash:
            if (c == '/') {
                m_state = LineComment;
                break;
            }
            if (c == '*') {
                m_state = BlockComment;
                break;
            }
            m_state = Text;
            [[fallthrough]];
        case Text:
            if (c == '"') {
                m_state = String;
            }
            else if (c == '/') {
                m_state = Slash;
            }
            else if (c == '[' || c == '{') {
                // Depth 256 is allowed and the 257th open bracket fails; for example, 257 leading
                // "[" stop with offset 256.
                if (++m_depth > kMaxDepth) {
                    m_tooDeep = true;
                    return false;
                }
            }
            else if ((c == ']' || c == '}') && m_depth > 0) {
                --m_depth;
            }
            break;
        }
    }

    return !m_tooDeep;
}


bool JsonNesting::fits(const char *data, size_t size, uint64_t *offset)
{
    // A new scanner per call, so nothing carries over between calls; offset is written only on
    // failure.
    JsonNesting nesting;
    const bool ok = nesting.feed(data, size);
    if (!ok && offset) {
        *offset = nesting.offset();
    }

    return ok;
}

} // namespace corvex
