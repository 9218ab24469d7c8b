#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

// Shabal-256/384/512 as submitted to the SHA-3 competition (p = 3, r = 12).
// Close writes the digest but leaves A, B, C, W and position as they were
// (only the padding lands in buffer); a new message needs a new init.
struct ShabalContext
{
    uint8_t buffer[64];   // block being filled
    size_t position;      // bytes in buffer, 0..63 between calls
    uint32_t a[12];
    uint32_t b[16];
    uint32_t c[16];
    uint32_t wHigh;       // block counter W, the first block is W = 1
    uint32_t wLow;
};

// bits 256, 384 or 512; any other value leaves the context unchanged.
void shabalInit(ShabalContext *ctx, unsigned bits);
void shabalUpdate(ShabalContext *ctx, const void *data, size_t len);
// Appends the n (0..7) top bits of ub, pads and writes words 32-bit words
// (8, 12 or 16; any other count writes nothing).
void shabalClose(ShabalContext *ctx, unsigned ub, unsigned n, void *out, unsigned words);

void shabal256Init(ShabalContext *ctx);
void shabal256Update(ShabalContext *ctx, const void *data, size_t len);
void shabal256Close(ShabalContext *ctx, void *out);                                  // 32 bytes
void shabal256CloseBits(ShabalContext *ctx, unsigned ub, unsigned n, void *out);

void shabal512Init(ShabalContext *ctx);
void shabal512Update(ShabalContext *ctx, const void *data, size_t len);
void shabal512Close(ShabalContext *ctx, void *out);                                  // 64 bytes
void shabal512CloseBits(ShabalContext *ctx, unsigned ub, unsigned n, void *out);

} // namespace hashes
