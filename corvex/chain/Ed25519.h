#pragma once

#include <cstdint>

namespace corvex {

// Arithmetic of the Ed25519 group (edwards25519 of RFC 8032) for the
// CryptoNote keys: the field modulo p = 2^255 - 19 in five 51-bit limbs,
// points in extended coordinates, and scalars modulo the group order
// L = 2^252 + 27742317777372353535851937790883648493. Scalars and points
// travel as 32 bytes: scalars little-endian, points in the compressed form
// (y in bits 0-254, the low bit of x in bit 255).
//
// scalarMultBase and scalarMult take secret scalars and run in constant
// time (no branch and no memory index depends on the scalar; table entries
// are selected by masking), and so do the scalar operations;
// doubleScalarMultBase works on public values in variable time. The table
// of multiples of G is built once, on first use, thread-safely. Every
// function may run on any thread.
namespace ed25519 {

struct Fe
{
    uint64_t v[5];
};

struct Point
{
    Fe X, Y, Z, T;   // x = X/Z, y = Y/Z, x*y = T/Z
};

// Scalars.
void scalarReduce32(uint8_t s[32]);                                        // s mod L, in place
bool scalarCheck(const uint8_t s[32]);                                     // s < L
bool scalarIsNonZero(const uint8_t s[32]);
void scalarAdd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32]); // a + b mod L
void scalarSub(uint8_t out[32], const uint8_t a[32], const uint8_t b[32]); // a - b mod L
void scalarMulSub(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]);   // c - a*b mod L

// Points. pointFromBytes fails for y >= p, for a y with no x on the curve,
// and for x = 0 with bit 255 set.
bool pointFromBytes(Point &p, const uint8_t s[32]);
void pointToBytes(uint8_t s[32], const Point &p);
void scalarMultBase(Point &out, const uint8_t s[32]);                      // s*G, s < 2^255
void scalarMult(Point &out, const uint8_t s[32], const Point &p);          // s*P, s < 2^255
void pointMul8(Point &out, const Point &p);
void doubleScalarMultBase(Point &out, const uint8_t a[32], const Point &p, const uint8_t b[32]);   // a*P + b*G
void pointAdd(Point &out, const Point &p, const Point &q);

} // namespace ed25519
} // namespace corvex
