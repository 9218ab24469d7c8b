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
            }
            return false;
        }
        const size_t length = lf - m_head;
        const size_t start = m_head;
        m_head = lf + 1;
        m_scanned = 0;
        m_position += length + 1;
        if (length + 1 > kMaxLine)
            continue;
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
    // Built once: its defaults are a JSON object of their own.
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        b["allowComments"] = true;
        b["strictRoot"] = false;
        return b;
    }();
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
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

std::string printable(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    return out;
}
}  // namespace dev
