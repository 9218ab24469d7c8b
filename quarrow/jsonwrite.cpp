/*
 * Appends JSON values to an output string. Strings are escaped one decoded code point at a time.
 * Finite numbers get their shortest round-trip digits, in plain decimal from 1e-6 up to 1e21 and
 * in exponent form outside that range. Integers go in plain decimal.
 */
#include "quarrow/jsonwrite.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "quarrow/utf8.h"

namespace quarrow {

void appendJsonString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const char32_t c = decodeUtf8(s, i, len);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else if (c == kReplacementChar) {
          // Written newly encoded instead of copying the len bytes it was decoded from.
          appendUtf8(out, c);
        } else {
          out.append(s.data() + i, len);
        }
    }
    i += len;
  }
  out += '"';
}

bool appendJsonNumber(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  // Both zeros give 0, so no -0 appears.
  if (v == 0) {
    out += '0';
    return true;
  }
  // Shortest round-trip digits in scientific form, then laid out by hand.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, size_t(res.ptr - buf));
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e))
    if (ch != '.') digits += ch;
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  out += sign;
  const double mag = std::fabs(v);
  if (mag >= 1e-6 && mag < 1e21) {
    const int n = int(digits.size());
    // E.g. 1500 is 1.5e+03: digits 15, n 2, exp 3, giving 15 then two zeros. 1234.5 takes the next
    // case; 0.00125 (1.25e-03) takes the last, giving 0. then two zeros then 125.
    if (exp >= n - 1) {
      out += digits;
      out.append(size_t(exp - (n - 1)), '0');
    } else if (exp >= 0) {
      out += digits.substr(0, size_t(exp + 1));
      out += '.';
      out += digits.substr(size_t(exp + 1));
    } else {
      out += "0.";
      out.append(size_t(-exp - 1), '0');
      out += digits;
    }
  } else {
    // E.g. 1.5e21 gives 1.5e+21, and 2e-7 gives 2e-7.
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    out += std::to_string(std::abs(exp));
  }
  return true;
}

void appendJsonInt(std::string& out, int64_t v) { out += std::to_string(v); }

}  // namespace quarrow
