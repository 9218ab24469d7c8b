#pragma once
// Newline framing of a received byte stream, bounded per line, and the reading
// of one framed line as JSON. Used by the pool connections and the API.
//
// A line, its line feed included, may hold at most kMaxLine bytes. A longer
// line is dropped whole, up to and including its line feed, and never handed
// out; the held part never grows past the limit by more than one read. Each
// dropped line is counted once, by the next() that finds it over the limit.
// Every byte is searched for a line feed once. Not thread-safe: one owner.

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
    // complete line is held (the unfinished rest stays). Lines over the limit
    // are passed over and counted in droppedLines().
    bool next(std::string& line);
    // Lines dropped over the limit so far. A line is counted as soon as it is
    // known to be over: when its line feed is held, or when kMaxLine bytes of
    // it are. A caller that sees the count grow during a next() that returned
    // true got the line after the dropped one.
    unsigned long long droppedLines() const { return m_dropped; }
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
    unsigned long long m_dropped = 0;
};

// Removes blank, tab, CR, LF, VT and FF at both ends.
std::string trimmed(std::string_view text);

// Parses one line as JSON (comments allowed, any top-level value). A syntax
// error or a nesting deeper than the reader's limit gives false, with errors
// holding the description on one line.
bool parseJsonLine(const std::string& line, Json::Value& out, std::string& errors);

// Pool-supplied text as it may go into one log line, so that no pool can
// start a line of its own or colour, retitle or move the console. Pure, safe
// from any thread; linear in the text's size.
//
// Escape sequences and C1 controls go whole. A C1 control is ESC and a byte
// 0x40-0x5F, a byte 0x80-0x9F that is no part of a valid UTF-8 character, or
// one of U+0080-U+009F. CSI (ESC '[', 0x9B) goes with its parameter and
// intermediate bytes (0x20-0x3F) and one final byte (0x40-0x7E). OSC, DCS,
// SOS, PM and APC (ESC and one of "]PX^_"; 0x9D, 0x90, 0x98, 0x9E, 0x9F) go
// with their text up to and including BEL or ST (ESC '\\', 0x9C); when
// unterminated, up to the next ESC or C1 control, which is then read on its
// own, or to the end. Any other C1 control goes alone. Any other ESC goes with
// its intermediate bytes (0x20-0x2F) and one final byte (0x30-0x7E). A
// sequence cut short goes as far as it got.
//
// Every control character left (below 32, and 127) becomes '?'. Other bytes,
// valid UTF-8 or not, stay as they are.
std::string printable(std::string_view text);
}  // namespace dev
