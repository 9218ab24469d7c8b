/*
 * Implements an owning byte string that tells null from empty. m_data is either null with m_size
 * 0, or a new[] buffer of m_size bytes plus a terminating NUL. The constructors and assignments go
 * through copy, release or adopt, which keep that rule. Comparisons treat null as distinct from
 * "", and the JSON, split and join helpers build on the same buffer.
 */
#include "corvex/runtime/String.h"

#include <cctype>
#include <cstring>
#include <utility>

namespace corvex {

String::String(const char *str)
{
    if (str) {
        copy(str, strlen(str));
    }
}

String::String(const char *data, size_t size)
{
    if (data) {
        copy(data, size);
    }
}

String::String(const rapidjson::Value &value)
{
    // An empty JSON string gives a null String, unlike String("").
    if (value.IsString() && value.GetStringLength() > 0) {
        copy(value.GetString(), value.GetStringLength());
    }
}

String::String(const String &other)
{
    if (other.m_data) {
        copy(other.m_data, other.m_size);
    }
}

String::String(String &&other) noexcept
    : m_data(other.m_data), m_size(other.m_size)
{
    other.m_data = nullptr;
    other.m_size = 0;
}

String::~String()
{
    release();
}

String &String::operator=(const char *str)
{
    // Assigning the string's own pointer changes nothing.
    if (str == m_data && str) {
        return *this;
    }
    // str may point into our own buffer; copy before releasing.
    String tmp(str);
    *this = std::move(tmp);
    return *this;
}

String &String::operator=(const String &other)
{
    if (this == &other) {
        return *this;
    }
    // Equal nonzero sizes reuse the buffer, and copying m_size + 1 bytes brings the terminator
    // along.
    if (m_size == other.m_size && m_size != 0) {
        memcpy(m_data, other.m_data, m_size + 1);
        return *this;
    }
    release();
    if (other.m_data) {
        copy(other.m_data, other.m_size);
    }
    return *this;
}

String &String::operator=(String &&other) noexcept
{
    if (this != &other) {
        release();
        m_data       = other.m_data;
        m_size       = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

void String::adopt(char *array)
{
    // Adopting the string's own buffer only recomputes the length, for example after in-place
    // edits. array must come from new[] because release uses delete[].
    if (array == m_data) {
        m_size = array ? strlen(array) : 0;
        return;
    }
    release();
    m_data = array;
    m_size = array ? strlen(array) : 0;
}

bool String::isEqual(const char *str) const
{
    if (!m_data || !str) {
        // Null equals only null, so "" and null differ.
        return !m_data && !str;
    }
    return strcmp(m_data, str) == 0;
}

bool String::isEqual(const String &other) const
{
    // memcmp is used rather than strcmp so that embedded NULs count.
    if (m_size != other.m_size) {
        return false;
    }
    if (!m_data || !other.m_data) {
        return !m_data && !other.m_data;
    }
    return memcmp(m_data, other.m_data, m_size) == 0;
}

bool String::operator<(const String &other) const
{
    if (!m_data || !other.m_data) {
        // Null sorts before every non-null string and is not less than another null.
        return !m_data && other.m_data;
    }
    const size_t n = m_size < other.m_size ? m_size : other.m_size;
    const int r    = n ? memcmp(m_data, other.m_data, n) : 0;
    // When the common part ties, the shorter string comes first: "ab" < "abc".
    return r < 0 || (r == 0 && m_size < other.m_size);
}

rapidjson::Value String::toJSON() const
{
    if (!m_data) {
        return rapidjson::Value(rapidjson::kNullType);
    }
    // Nothing is copied: the value points into this buffer and must not outlive it or see it
    // change.
    return rapidjson::Value(rapidjson::StringRef(m_data));
}

rapidjson::Value String::toJSON(rapidjson::Document &doc) const
{
    if (!m_data) {
        return rapidjson::Value(rapidjson::kNullType);
    }
    return rapidjson::Value(m_data, static_cast<rapidjson::SizeType>(m_size), doc.GetAllocator());
}

std::vector<String> String::split(char sep) const
{
    std::vector<String> out;
    // An empty or null string gives one element, which is a copy of itself.
    if (m_size == 0) {
        out.push_back(*this);
        return out;
    }
    size_t start = 0;
    for (size_t i = 0; i <= m_size; ++i) {
        if (i == m_size || m_data[i] == sep) {
            // Empty pieces are dropped: "a,,b" gives "a" and "b", and "," gives no pieces.
            if (i > start) {
                out.emplace_back(m_data + start, i - start);
            }
            start = i + 1;
        }
    }
    return out;
}

String String::join(const std::vector<String> &pieces, char sep)
{
    if (pieces.empty()) {
        return String();
    }
    // One separator between each pair plus all the lengths: ["a", "bc"] with '-' needs 1 + 3 = 4
    // bytes and gives "a-bc".
    size_t total = pieces.size() - 1;
    for (const auto &p : pieces) {
        total += p.size();
    }
    char *buf = new char[total + 1];
    size_t pos = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            buf[pos++] = sep;
        }
        if (pieces[i].size()) {
            memcpy(buf + pos, pieces[i].data(), pieces[i].size());
            pos += pieces[i].size();
        }
    }
    buf[pos] = '\0';
    String out;
    out.adopt(buf);
    return out;
}

String &String::toLower()
{
    for (size_t i = 0; i < m_size; ++i) {
        // The unsigned char cast keeps bytes above 127 valid for tolower.
        m_data[i] = static_cast<char>(tolower(static_cast<unsigned char>(m_data[i])));
    }
    return *this;
}

String &String::toUpper()
{
    for (size_t i = 0; i < m_size; ++i) {
        m_data[i] = static_cast<char>(toupper(static_cast<unsigned char>(m_data[i])));
    }
    return *this;
}

void String::copy(const char *data, size_t size)
{
    // Does not free any old buffer. Callers reach it only when m_data is null.
    m_data = new char[size + 1];
    if (size) {
        memcpy(m_data, data, size);
    }
    m_data[size] = '\0';
    m_size       = size;
}

void String::release()
{
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
}


std::string trim(const std::string &text)
{
    static const char kBlanks[] = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return {};
    }
    // "  ab \n" gives "ab". Text that is empty or all blanks gives an empty string.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

} // namespace corvex
