#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

// The known answers the CPU workers check before they mine: published
// inputs and the published algorithms' outputs for them (the CryptoNight
// variants' published test values, the Argon2 variants' outputs by the
// reference implementation), never values this program produced.
namespace selftest {

constexpr size_t kInputSize = 76;

// The two published 76-byte inputs.
extern const uint8_t kInputs[2][kInputSize];

struct Answer
{
    uint32_t algorithm;
    const char *lane0;      // output for input 0 (hex)
    const char *lane1;      // output for input 1, or null when none is published
};

// One entry per algorithm the self-test covers, null when none.
const Answer *answer(uint32_t algorithm);

struct CnRRecord
{
    uint64_t height;
    const char *text;
    const char *output;     // hex
};

extern const CnRRecord kCnR[];
extern const size_t kCnRCount;

// Lowercase hex to bytes; out holds size bytes.
void fromHex(const char *hex, uint8_t *out, size_t size);

} // namespace selftest
} // namespace corvex
