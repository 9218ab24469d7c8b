/*
 * Builds the AES S-box, four rotated encryption round tables and four Fugue super-mix tables in
 * one constexpr pass.
 */
#include "corvex/hashes/aes_tables.h"

namespace hashes {
namespace aes {
namespace {

// n == 0 is handled separately because shifting a 32-bit value by 32 is undefined.
constexpr uint32_t rotl32(uint32_t x, unsigned n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

constexpr uint32_t bytesMsbFirst(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return (uint32_t(b0) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | uint32_t(b3);
}

constexpr Tables build()
{
    Tables t{};
    for (unsigned x = 0; x < 256; ++x) {
        t.sbox[x] = sboxOf(uint8_t(x));
    }
    for (unsigned x = 0; x < 256; ++x) {
        const uint8_t s = t.sbox[x];
        const uint8_t s2 = gfMul(s, 2), s3 = gfMul(s, 3), s4 = gfMul(s, 4), s7 = gfMul(s, 7);
        const uint32_t r0 = uint32_t(s2) | (uint32_t(s) << 8) | (uint32_t(s) << 16) | (uint32_t(s3) << 24);
        for (unsigned k = 0; k < 4; ++k) {
            t.round[k][x] = rotl32(r0, 8 * k);
        }
        t.superMix[0][x] = bytesMsbFirst(s, s, s7, s4);
        t.superMix[1][x] = bytesMsbFirst(s4, s, s, s7);
        t.superMix[2][x] = bytesMsbFirst(s7, s4, s, s);
        t.superMix[3][x] = bytesMsbFirst(s, s7, s4, s);
    }
    return t;
}

} // namespace

// Evaluating build() into a constexpr forces construction at compile time; kTables is then a copy
// of the finished tables.
constexpr Tables kBuilt = build();
const Tables kTables = kBuilt;

} // namespace aes
} // namespace hashes
