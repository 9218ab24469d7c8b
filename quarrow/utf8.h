// UTF-8 decoding shared by the JSON writer and the line cleaner, and the one
// white-space trim of the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarrow {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one character at s[i]. Returns the code point and sets len to the
// bytes it takes. A byte that does not start a valid, shortest-form sequence
// of a scalar value (no surrogates, at most U+10FFFF) gives kReplacementChar
// with len 1, so each bad byte is replaced on its own.
char32_t decodeUtf8(std::string_view s, size_t i, size_t& len);

// Appends the UTF-8 form of a scalar value.
void appendUtf8(std::string& out, char32_t c);

// True for white space as Unicode defines it: tab, line feed, vertical tab,
// form feed, carriage return, blank, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isSpace(char32_t c);

// The text cut as a page cuts it: when it is longer than max characters as a
// page counts them (UTF-16 code units: a character outside the basic plane is
// two, a byte that is not valid UTF-8 one, as it becomes U+FFFD), its first
// characters up to max - 1 of them and "…"; else the text as it is. Never
// splits a character. Linear in the bytes kept; max >= 1.
std::string cutText(std::string_view s, size_t max);

// The text without white space (isSpace) at both ends. Bytes that are not
// valid UTF-8 are kept.
std::string trimSpace(std::string_view s);

}  // namespace quarrow
