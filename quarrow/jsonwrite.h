// Byte-exact JSON text for the records the page reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarrow {

// Appends s as a JSON string literal: quotes, backslashes and control
// characters escaped; <, > and & as \u003c, \u003e, \u0026; U+2028 and U+2029
// as \u2028 and \u2029; every byte that is not valid UTF-8 becomes U+FFFD.
void appendJsonString(std::string& out, std::string_view s);

// Appends a finite double in the shortest digits that read back to the same
// value, plain notation for 1e-6 <= |v| < 1e21 and exponent form outside
// ("1e+21", "1.5e-7"). Returns false (appending nothing) for NaN or infinity,
// which JSON cannot hold.
bool appendJsonNumber(std::string& out, double v);

void appendJsonInt(std::string& out, int64_t v);

}  // namespace quarrow
