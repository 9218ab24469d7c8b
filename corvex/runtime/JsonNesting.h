#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

// Measures how deep JSON text nests before it is parsed, so that no parse or
// walk of the document recurses further than kMaxDepth levels. Text may be
// fed in pieces; brackets inside strings and comments (both forms) do not
// count. Only the nesting is looked at: anything else is the parser's to judge.
// One owner; no thread safety.
class JsonNesting
{
public:
    static constexpr unsigned kMaxDepth = 256;
    static constexpr const char *kMessage = "Nesting deeper than 256 levels.";

    // False once an opening bracket or brace passes kMaxDepth; offset() is
    // then the byte offset of that bracket and further text is ignored.
    bool feed(const char *data, size_t size);

    bool tooDeep() const    { return m_tooDeep; }
    uint64_t offset() const { return m_offset; }

    // Whole text at once.
    static bool fits(const char *data, size_t size, uint64_t *offset = nullptr);

private:
    enum State : uint8_t { Text, String, Escape, Slash, LineComment, BlockComment, BlockStar };

    uint64_t m_offset = 0;
    unsigned m_depth  = 0;
    State m_state     = Text;
    bool m_tooDeep    = false;
};

} // namespace corvex
