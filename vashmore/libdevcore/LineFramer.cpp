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
bool within(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

// Past the escape sequence whose ESC is at text[at]; see printable.
size_t pastEscape(std::string_view text, size_t at)
{
    size_t i = at + 1;
    if (i == text.size())
        return i;
    const unsigned char kind = static_cast<unsigned char>(text[i]);
    if (kind == '[')
    {
        // Parameter bytes, intermediate bytes, one final byte.
        ++i;
        while (i < text.size() && within(static_cast<unsigned char>(text[i]), 0x30, 0x3f))
            ++i;
        while (i < text.size() && within(static_cast<unsigned char>(text[i]), 0x20, 0x2f))
            ++i;
        return i < text.size() && within(static_cast<unsigned char>(text[i]), 0x40, 0x7e) ? i + 1 : i;
    }
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_')
    {
        // A string up to BEL or ESC '\\', or to the end when unterminated.
        for (++i; i < text.size(); ++i)
        {
            if (text[i] == '\a')
                return i + 1;
            if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\')
                return i + 2;
        }
        return i;
    }
    // Intermediate bytes, then one final byte: ESC '(' 'B', ESC '7', ESC 'c'.
    while (i < text.size() && within(static_cast<unsigned char>(text[i]), 0x20, 0x2f))
        ++i;
    return i < text.size() && within(static_cast<unsigned char>(text[i]), 0x30, 0x7e) ? i + 1 : i;
}
}  // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0x1b)
        {
            i = pastEscape(text, i);
            continue;
        }
        out += c < 32 || c == 127 ? '?' : static_cast<char>(c);
        ++i;
    }
    return out;
}
}  // namespace dev
