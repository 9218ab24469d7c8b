#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

// SIMD version 1.1 (second SHA-3 round): 224 and 256 bits on 64-byte blocks
// with 16 state words (four Feistel lanes), 384 and 512 bits on 128-byte
// blocks with 32 words (eight lanes). Message and digest words are
// little-endian. Close writes the digest and leaves the context freshly
// initialised for the same size, so another message may follow at once.
struct SimdSmallContext
{
    uint8_t buffer[64];        // block being filled; also the work block of close
    size_t position;           // bytes in buffer, 0..63 between calls
    uint32_t chain[16];        // A0..A3, B0..B3, C0..C3, D0..D3
    uint32_t blockCountLow;    // full blocks compressed by update
    uint32_t blockCountHigh;
};

struct SimdBigContext
{
    uint8_t buffer[128];
    size_t position;           // 0..127 between calls
    uint32_t chain[32];        // A0..A7, B0..B7, C0..C7, D0..D7
    uint32_t blockCountLow;
    uint32_t blockCountHigh;
};

// CloseBits appends the n (0..7) most significant bits of ub as the last bits.
void simd224Init(SimdSmallContext *ctx);
void simd224Update(SimdSmallContext *ctx, const void *data, size_t len);
void simd224Close(SimdSmallContext *ctx, void *out);   // 28 bytes
void simd224CloseBits(SimdSmallContext *ctx, unsigned ub, unsigned n, void *out);

void simd256Init(SimdSmallContext *ctx);
void simd256Update(SimdSmallContext *ctx, const void *data, size_t len);
void simd256Close(SimdSmallContext *ctx, void *out);   // 32 bytes
void simd256CloseBits(SimdSmallContext *ctx, unsigned ub, unsigned n, void *out);

void simd384Init(SimdBigContext *ctx);
void simd384Update(SimdBigContext *ctx, const void *data, size_t len);
void simd384Close(SimdBigContext *ctx, void *out);     // 48 bytes
void simd384CloseBits(SimdBigContext *ctx, unsigned ub, unsigned n, void *out);

void simd512Init(SimdBigContext *ctx);
void simd512Update(SimdBigContext *ctx, const void *data, size_t len);
void simd512Close(SimdBigContext *ctx, void *out);     // 64 bytes
void simd512CloseBits(SimdBigContext *ctx, unsigned ub, unsigned n, void *out);

// Shared work of the sizes. The closes write `words` digest words and do not
// re-initialise. The compressions take the block in buffer; `final` selects
// the expansion of the last (length) block.
void simdSmallUpdate(SimdSmallContext *ctx, const void *data, size_t len);
void simdBigUpdate(SimdBigContext *ctx, const void *data, size_t len);
void simdSmallClose(SimdSmallContext *ctx, unsigned ub, unsigned n, void *out, unsigned words);
void simdBigClose(SimdBigContext *ctx, unsigned ub, unsigned n, void *out, unsigned words);
void simdSmallCompress(SimdSmallContext *ctx, bool final);
void simdBigCompress(SimdBigContext *ctx, bool final);

// Message expansion of one block: the 128 (256) transform values in
// -128..128. The compressions use the fast form (a transform modulo 257);
// the plain form evaluates the polynomial point by point, to check it.
void simdExpandSmall(const uint8_t block[64], bool final, int y[128]);
void simdExpandSmallPlain(const uint8_t block[64], bool final, int y[128]);
void simdExpandBig(const uint8_t block[128], bool final, int y[256]);
void simdExpandBigPlain(const uint8_t block[128], bool final, int y[256]);

} // namespace hashes
