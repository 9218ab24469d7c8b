#pragma once
// The four 256-bit hashes that end every CryptoNight hash, chosen by the low two bits of the first
// byte of the permuted Keccak state, and their one-shot forms.

#include <cstddef>
#include <cstdint>

namespace corvex {

using FinalHashFn = void (*)(const uint8_t *data, size_t size, uint8_t *out);

void finalHashBlake(const uint8_t *data, size_t size, uint8_t *out);
void finalHashGroestl(const uint8_t *data, size_t size, uint8_t *out);
void finalHashJh(const uint8_t *data, size_t size, uint8_t *out);
// Hashes exactly 200 bytes whatever size says.
void finalHashSkein(const uint8_t *data, size_t size, uint8_t *out);

// Index: state[0] & 3 -> BLAKE-256, Groestl-256, JH-256, Skein-512-256.
extern const FinalHashFn finalHashes[4];

// BLAKE-256 (final-round version, 14 rounds). Input and output may be the same buffer.
void blake256_hash(uint8_t *out, const uint8_t *in, size_t length);
// Groestl-256 of bitLength bits; a partial last byte contributes its most significant bits.
void groestl256_hash(const uint8_t *data, uint64_t bitLength, uint8_t *out);
// JH with a digest of 224, 256, 384 or 512 bits: writes bits/8 bytes, returns 0. Any other size
// returns 2 and writes nothing.
int jh_hash(int bits, const uint8_t *data, uint64_t bitLength, uint8_t *out);
// Skein-512-256 of exactly 200 bytes.
void skein512_256_hash(const uint8_t *data, uint8_t *out);

} // namespace corvex
