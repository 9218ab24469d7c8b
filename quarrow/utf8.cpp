/*
 * Decodes and encodes UTF-8 one scalar at a time; trimSpace and cutText walk a text through
 * decodeUtf8, stepping by the len it sets, so a bad byte advances one byte and counts as U+FFFD.
 */
#include "quarrow/utf8.h"

#include <string>

namespace quarrow {

char32_t decodeUtf8(std::string_view s, size_t i, size_t& len) {
  // Precondition: i < s.size(), since b(0) is read unchecked; later bytes are read only after cont
  // confirms they lie inside s and have the 10xxxxxx form.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  len = 1;
  const unsigned char c0 = b(0);
  if (c0 < 0x80) return c0;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return kReplacementChar;
    len = 2;
    return (char32_t(c0 & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return kReplacementChar;
    const char32_t c = (char32_t(c0 & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Overlong three-byte forms (below U+0800) and UTF-16 surrogates are refused, leaving len 1.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return kReplacementChar;
    len = 3;
    return c;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return kReplacementChar;
    const char32_t c = (char32_t(c0 & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
                       (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (c < 0x10000 || c > 0x10FFFF) return kReplacementChar;
    len = 4;
    return c;
  }
  return kReplacementChar;
}

// Example: U+20AC takes the three-byte branch and appends E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = 1;
    if (!isSpace(decodeUtf8(s, begin, len))) break;
    begin += len;
  }
  // end starts at begin, so an all-space text gives empty; it moves past each non-space character,
  // so trailing spaces fall off without scanning UTF-8 backwards.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    size_t len = 1;
    const char32_t c = decodeUtf8(s, i, len);
    i += len;
    if (!isSpace(c)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string cutText(std::string_view s, size_t max) {
  // Each unit takes at least a byte: a text of max bytes is never cut.
  if (s.size() <= max) return std::string(s);
  size_t units = 0, i = 0, keep = std::string_view::npos;
  while (i < s.size()) {
    size_t len = 0;
    // decodeUtf8 always sets len to at least 1, so i always advances.
    const size_t width = decodeUtf8(s, i, len) >= 0x10000 ? 2 : 1;
    // Where the cut falls, if there is one.
    if (keep == std::string_view::npos && units + width > max - 1) keep = i;
    units += width;
    i += len;
    // Example, max 3 on "abcd": keep becomes 2 at "c", units pass 3 at "d", giving "ab…", two
    // units plus the one-unit ellipsis.
    if (units > max) return std::string(s.substr(0, keep)) + "\u2026";
  }
  // Reached when multibyte characters made the bytes exceed max but the units never did.
  return std::string(s);
}

}  // namespace quarrow
