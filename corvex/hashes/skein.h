#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

// Skein 1.3 with the 512-bit state (Threefish-512, 72 rounds) for 224-, 256-,
// 384- and 512-bit outputs; plain hashing only. The sizes differ only in the
// initial chaining value and in the bytes taken from the output block.
// Close finishes the context; a new message needs a new init.
struct SkeinBigContext
{
    uint8_t buf[64];   // unprocessed bytes, up to one whole block
    size_t ptr;        // bytes in buf (0..64); a full block waits for more data
    uint64_t h[8];     // chaining value
    uint64_t bcount;   // 64-byte blocks processed so far
};

void skein224Init(SkeinBigContext *ctx);
void skein256Init(SkeinBigContext *ctx);
void skein384Init(SkeinBigContext *ctx);
void skein512Init(SkeinBigContext *ctx);

void skein224Update(SkeinBigContext *ctx, const void *data, size_t len);
void skein256Update(SkeinBigContext *ctx, const void *data, size_t len);
void skein384Update(SkeinBigContext *ctx, const void *data, size_t len);
void skein512Update(SkeinBigContext *ctx, const void *data, size_t len);

void skein224Close(SkeinBigContext *ctx, void *out);   // 28 bytes
void skein256Close(SkeinBigContext *ctx, void *out);   // 32 bytes
void skein384Close(SkeinBigContext *ctx, void *out);   // 48 bytes
void skein512Close(SkeinBigContext *ctx, void *out);   // 64 bytes

// Append the n (0..7) most significant bits of ub as a final partial byte.
void skein224CloseBits(SkeinBigContext *ctx, unsigned ub, unsigned n, void *out);
void skein256CloseBits(SkeinBigContext *ctx, unsigned ub, unsigned n, void *out);
void skein384CloseBits(SkeinBigContext *ctx, unsigned ub, unsigned n, void *out);
void skein512CloseBits(SkeinBigContext *ctx, unsigned ub, unsigned n, void *out);

} // namespace hashes
