// AES S-box and the table forms of it that ECHO and Fugue use, built at compile time
// from the field GF(2^8) with the polynomial x^8 + x^4 + x^3 + x + 1. Read-only.
#pragma once

#include <cstdint>

namespace hashes {
namespace aes {

constexpr uint8_t xtime(uint8_t a) { return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

constexpr uint8_t gfMul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1) {
            r ^= a;
        }
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t inverse(uint8_t x)
{
    if (x == 0) {
        return 0;
    }
    for (unsigned y = 1; y < 256; ++y) {
        if (gfMul(x, uint8_t(y)) == 1) {
            return uint8_t(y);
        }
    }
    return 0;
}

constexpr uint8_t rotl8(uint8_t x, unsigned n) { return uint8_t((x << n) | (x >> (8 - n))); }

// The AES S-box value of x: the field inverse followed by the affine map.
constexpr uint8_t sboxOf(uint8_t x)
{
    const uint8_t b = inverse(x);
    return uint8_t(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
}

struct Tables {
    uint8_t sbox[256];
    // AES encryption round tables, columns packed little-endian: entry x of table 0 holds
    // 2·S(x), S(x), S(x), 3·S(x) from the least significant byte up; table k is table 0
    // rotated left by 8k bits.
    uint32_t round[4][256];
    // Fugue super-mix tables, row 0 in the most significant byte: S(x) times column j of
    // the matrix (1 4 7 1 / 1 1 4 7 / 7 1 1 4 / 4 7 1 1).
    uint32_t superMix[4][256];
};

extern const Tables kTables;

} // namespace aes
} // namespace hashes
