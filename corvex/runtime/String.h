#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace corvex {

// Owned byte text with an explicit null state.
// A null String holds no buffer and has size 0. A non-null String owns a heap
// buffer of size() + 1 bytes, the last one a NUL; an empty String (size 0) may
// be null or hold a one-byte buffer, and the two are told apart by equality,
// toJSON() and split().
// Ordering (operator<) is a strict weak ordering consistent with equality:
// null sorts first, then texts compared byte-wise as unsigned bytes over their
// whole size, a shorter prefix before the longer text.
// Not shared between threads without outside locking.
class String
{
public:
    String() = default;
    String(const char *str);                    // null pointer: null String
    String(const char *data, size_t size);      // null pointer: null String whatever size
    String(const rapidjson::Value &value);      // non-empty JSON string, else null
    String(const String &other);
    String(String &&other) noexcept;
    ~String();

    String &operator=(const char *str);
    String &operator=(const String &other);
    String &operator=(String &&other) noexcept;

    // Takes ownership of a NUL-terminated array allocated with new char[];
    // the size becomes its C length. A null pointer makes the String null.
    void adopt(char *array);

    const char *data() const { return m_data; }
    size_t size() const { return m_size; }
    bool isNull() const { return m_data == nullptr; }
    bool isEmpty() const { return m_size == 0; }

    // With C text: both null, or both non-null and equal up to the NUL.
    bool isEqual(const char *str) const;
    // With a String: same size, same null state, same size bytes.
    bool isEqual(const String &other) const;

    bool operator==(const char *str) const { return isEqual(str); }
    bool operator!=(const char *str) const { return !isEqual(str); }
    bool operator==(const String &other) const { return isEqual(other); }
    bool operator!=(const String &other) const { return !isEqual(other); }
    bool operator<(const String &other) const;

    // A JSON string referring to the buffer (the String must outlive it);
    // JSON null for a null String.
    rapidjson::Value toJSON() const;
    // A JSON string copied into the document; JSON null for a null String.
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    // Non-empty pieces between separators, in order. A null or empty String
    // gives one element, a copy of itself.
    std::vector<String> split(char sep) const;
    // Pieces with one separator between neighbours; an empty list gives null.
    // The result ends at the first NUL byte of any piece.
    static String join(const std::vector<String> &pieces, char sep);

    String &toLower();
    String &toUpper();

private:
    void copy(const char *data, size_t size);
    void release();

    char *m_data   = nullptr;
    size_t m_size  = 0;
};

// The text without the spaces, tabs, carriage returns and line feeds at either
// end; empty when nothing else is left.
std::string trim(const std::string &text);

} // namespace corvex
