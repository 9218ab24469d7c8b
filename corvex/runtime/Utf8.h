#pragma once

#include <cstddef>

namespace corvex {

// The length of the UTF-8 character of two to four bytes that starts at p,
// or 0 when the bytes there are not one: overlong forms, surrogates, values
// above U+10FFFF, a sequence cut short by left, and ASCII give 0.
// REQUIRES: left >= 1. Pure; safe from any thread.
size_t utf8SequenceLength(const unsigned char *p, size_t left);

} // namespace corvex
