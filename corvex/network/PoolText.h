#pragma once

#include <string>

namespace corvex {

// Text a pool supplied, as it may stand inside one log line, so that a pool
// can neither start a line of its own nor colour or move the console. Whole
// escape sequences go first: CSI (ESC '[', parameter bytes 0x30-0x3F,
// intermediate bytes 0x20-0x2F, one final byte 0x40-0x7E); OSC and the other
// strings (ESC and one of "]PX^_") up to and including BEL or ESC '\\', or to
// the end when unterminated; any other ESC with its intermediate bytes
// 0x20-0x2F and one final byte 0x30-0x7E. A sequence cut short goes as far
// as it got; an ESC followed by none of these goes alone. Every control
// character left (below 32, and 127: line breaks, tabs) becomes a blank.
// Other bytes stay as they are. Null gives an empty text.
std::string printablePoolText(const char *text);

} // namespace corvex
