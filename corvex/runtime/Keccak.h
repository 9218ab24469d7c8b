#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

// The 24 round constants (iota) of Keccak-f[1600].
extern const uint64_t kKeccakRoundConstants[24];

// Keccak-f[1600] on 25 little-endian 64-bit lanes (lane index x + 5y),
// applying the first `rounds` of the 24 standard rounds. Callers pass 24.
void keccakF1600(uint64_t state[25], int rounds);
// keccakF1600 runs the form that suits the processor, picked once at run time: AVX-512 (the
// state in vector registers), else the unrolled form built for BMI1/BMI2, else the unrolled
// form built for any processor (keccakF1600Portable).
void keccakF1600Portable(uint64_t state[25], int rounds);
// REQUIRES: keccakHasAvx512().
void keccakF1600Avx512(uint64_t state[25], int rounds);
// True when the processor has AVX-512F and AVX-512VL and the system saves their registers;
// always false off x86-64.
bool keccakHasAvx512();
// Step-by-step form of the same permutation, kept to check the fast ones.
void keccakF1600Plain(uint64_t state[25], int rounds);

// Pre-standard Keccak sponge (padding 0x01 ... 0x80), one squeeze.
// Rate: 136 bytes for outputLength 200 (the whole state, as CryptoNight needs
// it), else 200 - 2 * outputLength (136 for Keccak-256, 72 for Keccak-512).
// outputLength must be 1..99 or 200 and inputLength >= 0; other values
// leave the output untouched.
void keccakHash(const uint8_t *input, int inputLength, uint8_t *output, int outputLength);

// Incremental SHA-3 (FIPS 202) that can switch to the pre-standard padding.
struct Sha3Context
{
    uint64_t saved;           // bytes of a lane not yet complete, first byte lowest
    uint64_t state[25];
    uint32_t byteIndex;       // bytes held in saved (0..7)
    uint32_t wordIndex;       // lane the next complete lane is added to
    uint32_t capacityWords;   // capacity in lanes; bit 31 selects the Keccak padding
};

// bits 256, 384 or 512: zero the context and return 0; else return 1 and
// leave the context unchanged.
int sha3Begin(Sha3Context *ctx, unsigned bits);
void sha3Begin256(Sha3Context *ctx);
void sha3Begin384(Sha3Context *ctx);
void sha3Begin512(Sha3Context *ctx);
// flag 1 pads with 0x01 (pre-standard Keccak) instead of 0x06. Returns flag & 1.
int sha3UseKeccakPadding(Sha3Context *ctx, int flag);
void sha3Absorb(Sha3Context *ctx, const void *data, size_t length);
// Pads and permutes; the first bits / 8 bytes of the returned state are the digest.
const uint8_t *sha3Finish(Sha3Context *ctx);

// One-shot: flag 0 SHA-3, flag 1 pre-standard Keccak. Copies
// min(bits / 8, outputLength) digest bytes and returns 0; returns 1 and
// writes nothing for other sizes or flags.
int sha3Digest(unsigned bits, unsigned flag, const void *input, size_t inputLength, void *output,
               size_t outputLength);

} // namespace corvex
