// UTF-8 decoding shared by the JSON writer and the line cleaner.
#pragma once

#include <cstddef>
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

}  // namespace quarrow
