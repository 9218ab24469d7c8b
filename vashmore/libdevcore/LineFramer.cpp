#include "vashmore/libdevcore/LineFramer.h"

#include <memory>

namespace dev
{
void LineFramer::append(const char* data, size_t size)
{
    std::string_view in(data, size);
    if (m_discarding)
    {
        auto lf = in.find('\n');
        const size_t skipped = lf == std::string_view::npos ? in.size() : lf + 1;
        m_position += skipped;
        in.remove_prefix(skipped);
        if (lf == std::string_view::npos)
            return;
        m_discarding = false;
    }
    if (m_head > 0 && m_head >= m_buf.size() / 2)
    {
        m_buf.erase(0, m_head);
        m_head = 0;
    }
    m_buf.append(in.data(), in.size());
}

bool LineFramer::next(std::string& line)
{
    while (m_head < m_buf.size())
    {
        auto lf = m_buf.find('\n', m_head + m_scanned);
        if (lf == std::string::npos)
        {
            m_scanned = m_buf.size() - m_head;
            if (m_scanned >= kMaxLine)
            {
                clear();
                m_discarding = true;
                ++m_dropped;
            }
            return false;
        }
        const size_t length = lf - m_head;
        const size_t start = m_head;
        m_head = lf + 1;
        m_scanned = 0;
        m_position += length + 1;
        if (length + 1 > kMaxLine)
        {
            ++m_dropped;
            continue;
        }
        line.assign(m_buf, start, length);
        return true;
    }
    return false;
}

void LineFramer::clear()
{
    m_position += m_buf.size() - m_head;
    m_buf.clear();
    m_head = 0;
    m_scanned = 0;
    m_discarding = false;
}

std::string trimmed(std::string_view text)
{
    const char* ws = " \t\r\n\v\f";
    auto b = text.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    auto e = text.find_last_not_of(ws);
    return std::string(text.substr(b, e - b + 1));
}

bool parseJsonLine(const std::string& line, Json::Value& out, std::string& errors)
{
    // One reader per thread: building one costs more than most lines, and a
    // parse starts from a clean state, also after a throw.
    thread_local const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        builder["strictRoot"] = false;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    bool ok = false;
    try
    {
        ok = reader->parse(line.data(), line.data() + line.size(), &out, &errors);
    }
    catch (const std::exception& e)
    {
        // The reader throws when the nesting passes its stack limit.
        errors = e.what();
    }
    if (!ok)
        for (auto& c : errors)
            if (c == '\n')
                c = ' ';
    return ok;
}

namespace
{
constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kCsi = 0x9b;
constexpr unsigned char kSt = 0x9c;

bool within(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

unsigned char byteAt(std::string_view text, size_t i)
{
    return static_cast<unsigned char>(text[i]);
}

// Size of the valid UTF-8 character of two to four bytes at text[i] (shortest
// form, no surrogate, at most U+10FFFF); 0 when none starts there.
size_t multibyteAt(std::string_view text, size_t i)
{
    const unsigned char c = byteAt(text, i);
    unsigned char low = 0x80;  // bounds of the second byte
    unsigned char high = 0xbf;
    size_t n = 0;
    if (within(c, 0xc2, 0xdf))
        n = 2;
    else if (within(c, 0xe0, 0xef))
    {
        n = 3;
        low = c == 0xe0 ? 0xa0 : low;
        high = c == 0xed ? 0x9f : high;
    }
    else if (within(c, 0xf0, 0xf4))
    {
        n = 4;
        low = c == 0xf0 ? 0x90 : low;
        high = c == 0xf4 ? 0x8f : high;
    }
    if (n == 0 || text.size() - i < n || !within(byteAt(text, i + 1), low, high))
        return 0;
    for (size_t k = 2; k < n; ++k)
        if (!within(byteAt(text, i + k), 0x80, 0xbf))
            return 0;
    return n;
}

// The C1 control (0x80-0x9F) at text[i], its size in n: a lone byte, or
// U+0080-U+009F in UTF-8. 0 with n = 0 when none is there. REQUIRES: text[i]
// is not inside a valid UTF-8 character.
unsigned char c1At(std::string_view text, size_t i, size_t& n)
{
    n = 0;
    if (within(byteAt(text, i), 0x80, 0x9f))
    {
        n = 1;
        return byteAt(text, i);
    }
    if (byteAt(text, i) == 0xc2 && i + 1 < text.size() && within(byteAt(text, i + 1), 0x80, 0x9f))
    {
        n = 2;
        return byteAt(text, i + 1);
    }
    return 0;
}

// Past the text of an OSC, DCS, SOS, PM or APC that starts at text[i]: past
// BEL or ST when one ends it, else at the next ESC or C1 control, or the end.
size_t pastString(std::string_view text, size_t i)
{
    while (i < text.size())
    {
        if (text[i] == '\a')
            return i + 1;
        if (byteAt(text, i) == kEsc)
            return i + 1 < text.size() && text[i + 1] == '\\' ? i + 2 : i;
        size_t n = 0;
        const unsigned char c = c1At(text, i, n);
        if (n > 0)
            return c == kSt ? i + n : i;
        const size_t m = multibyteAt(text, i);
        i += m > 0 ? m : 1;
    }
    return i;
}

// Past the run of text from text[i] that stays as it is: printable ASCII
// and valid UTF-8 characters other than C1 controls.
size_t pastText(std::string_view text, size_t i)
{
    while (i < text.size())
    {
        if (within(byteAt(text, i), 0x20, 0x7e))
        {
            ++i;
            continue;
        }
        if (byteAt(text, i) == 0xc2 && i + 1 < text.size() && within(byteAt(text, i + 1), 0x80, 0x9f))
            break;
        const size_t m = multibyteAt(text, i);
        if (m == 0)
            break;
        i += m;
    }
    return i;
}

// Past the escape sequence or C1 control at text[i]; i when none is there.
size_t pastControl(std::string_view text, size_t i)
{
    unsigned char kind = 0;  // the C1 control, 0x80-0x9F
    size_t n = 0;
    if (byteAt(text, i) == kEsc)
    {
        if (i + 1 < text.size() && within(byteAt(text, i + 1), 0x40, 0x5f))
        {
            kind = static_cast<unsigned char>(byteAt(text, i + 1) + 0x40);  // ESC '[' is CSI, ESC ']' OSC...
            n = 2;
        }
        else
        {
            // Intermediate bytes, then one final byte: ESC '(' 'B', ESC '7', ESC 'c'.
            size_t j = i + 1;
            while (j < text.size() && within(byteAt(text, j), 0x20, 0x2f))
                ++j;
            return j < text.size() && within(byteAt(text, j), 0x30, 0x7e) ? j + 1 : j;
        }
    }
    else
    {
        kind = c1At(text, i, n);
        if (n == 0)
            return i;
    }
    i += n;
    switch (kind)
    {
    case kCsi:
        // Parameter and intermediate bytes, then one final byte.
        while (i < text.size() && within(byteAt(text, i), 0x20, 0x3f))
            ++i;
        return i < text.size() && within(byteAt(text, i), 0x40, 0x7e) ? i + 1 : i;
    case 0x90:  // DCS
    case 0x98:  // SOS
    case 0x9d:  // OSC
    case 0x9e:  // PM
    case 0x9f:  // APC
        return pastString(text, i);
    default:
        return i;
    }
}
}  // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        const size_t run = pastText(text, i);
        if (run != i)
        {
            out.append(text.substr(i, run - i));
            i = run;
            continue;
        }
        if (byteAt(text, i) < 0x80 && byteAt(text, i) != kEsc)
        {
            out += '?';  // a control character: below 32, or 127
            ++i;
            continue;
        }
        const size_t past = pastControl(text, i);
        if (past != i)
        {
            i = past;
            continue;
        }
        out += text[i++];  // a byte that is not UTF-8
    }
    return out;
}
}  // namespace dev
