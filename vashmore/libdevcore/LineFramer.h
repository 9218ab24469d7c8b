#pragma once
// Newline framing of a received byte stream, bounded per line, and the reading
// of one framed line as JSON. Used by the pool connections and the API.
//
// A line, its line feed included, may hold at most kMaxLine bytes. A longer
// line is dropped whole, up to and including its line feed, and never handed
// out; the held part never grows past the limit by more than one read. Every
// byte is searched for a line feed once. Not thread-safe: one owner.

#include <cstddef>
#include <string>
#include <string_view>

#include <json/json.h>

namespace dev
{
class LineFramer
{
public:
    static constexpr size_t kMaxLine = 65536;

    // Adds received bytes.
    void append(const char* data, size_t size);
    // Takes the next complete line out, without its line feed; false when no
    // complete line is held (the unfinished rest stays).
    bool next(std::string& line);
    // The held bytes not yet taken: complete lines and the unfinished rest.
    std::string_view held() const { return std::string_view(m_buf).substr(m_head); }
    // Drops everything held, and leaves a line being dropped.
    void clear();
    // Stream position of the first held byte: grows whenever bytes leave the
    // front, taken or dropped.
    unsigned long long headPosition() const { return m_position; }

private:
    std::string m_buf;
    size_t m_head = 0;        // first byte not yet taken
    size_t m_scanned = 0;     // bytes from m_head known to hold no line feed
    bool m_discarding = false;  // inside an over-long line, skipping to its line feed
    unsigned long long m_position = 0;
};

// Removes blank, tab, CR, LF, VT and FF at both ends.
std::string trimmed(std::string_view text);

// Parses one line as JSON (comments allowed, any top-level value). A syntax
// error or a nesting deeper than the reader's limit gives false, with errors
// holding the description on one line.
bool parseJsonLine(const std::string& line, Json::Value& out, std::string& errors);

// Pool-supplied text as it may go into one log line: every control character
// (below 32, and 127) becomes '?', so no pool can start a line of its own or
// send escape sequences to the console.
std::string printable(std::string_view text);
}  // namespace dev
