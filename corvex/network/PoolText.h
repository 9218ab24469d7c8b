#pragma once

#include <string>

namespace corvex {

// Text a pool supplied, as it may stand inside one log line, so that a pool
// can neither start a line of its own nor colour, retitle or move the
// console. A pure function, safe from any thread; linear in the text's size.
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
// Every control character left (below 32, and 127: line breaks, tabs) becomes
// a blank. Other bytes, valid UTF-8 or not, stay as they are. Null gives an
// empty text.
std::string printablePoolText(const char *text);

} // namespace corvex
