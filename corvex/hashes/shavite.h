#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

// SHAvite-3 as tweaked for the second SHA-3 round, salt zero: C_256 for the
// 224- and 256-bit sizes (64-byte blocks), C_512 for 384 and 512 (128-byte
// blocks). Message, counter, length and digest words are little-endian.
// Close writes the digest and leaves the context freshly initialised for the
// same size, so another message may follow at once.
struct ShaviteSmallContext
{
    uint8_t buffer[64];    // block being filled
    size_t position;       // bytes in buffer, 0..63 between calls
    uint32_t chain[8];
    uint32_t bitCount[2];  // message bits in the blocks compressed so far, low word first
};

struct ShaviteBigContext
{
    uint8_t buffer[128];
    size_t position;       // 0..127 between calls
    uint32_t chain[16];
    uint32_t bitCount[4];
};

// CloseBits appends the n (0..7) most significant bits of ub as the last bits.
void shavite224Init(ShaviteSmallContext *ctx);
void shavite224Update(ShaviteSmallContext *ctx, const void *data, size_t len);
void shavite224Close(ShaviteSmallContext *ctx, void *out);   // 28 bytes
void shavite224CloseBits(ShaviteSmallContext *ctx, unsigned ub, unsigned n, void *out);

void shavite256Init(ShaviteSmallContext *ctx);
void shavite256Update(ShaviteSmallContext *ctx, const void *data, size_t len);
void shavite256Close(ShaviteSmallContext *ctx, void *out);   // 32 bytes
void shavite256CloseBits(ShaviteSmallContext *ctx, unsigned ub, unsigned n, void *out);

void shavite384Init(ShaviteBigContext *ctx);
void shavite384Update(ShaviteBigContext *ctx, const void *data, size_t len);
void shavite384Close(ShaviteBigContext *ctx, void *out);     // 48 bytes
void shavite384CloseBits(ShaviteBigContext *ctx, unsigned ub, unsigned n, void *out);

void shavite512Init(ShaviteBigContext *ctx);
void shavite512Update(ShaviteBigContext *ctx, const void *data, size_t len);
void shavite512Close(ShaviteBigContext *ctx, void *out);     // 64 bytes
void shavite512CloseBits(ShaviteBigContext *ctx, unsigned ub, unsigned n, void *out);

// Shared work of the sizes. The closes do not re-initialise; outWords is
// 7, 8, 12 or 16. The compressions use bitCount as the counter.
void shaviteSmallUpdate(ShaviteSmallContext *ctx, const void *data, size_t len);
void shaviteBigUpdate(ShaviteBigContext *ctx, const void *data, size_t len);
void shaviteSmallClose(ShaviteSmallContext *ctx, unsigned ub, unsigned n, void *out, unsigned outWords);
void shaviteBigClose(ShaviteBigContext *ctx, unsigned ub, unsigned n, void *out, unsigned outWords);
void shaviteSmallCompress(ShaviteSmallContext *ctx, const uint8_t block[64]);
void shaviteBigCompress(ShaviteBigContext *ctx, const uint8_t block[128]);

} // namespace hashes
