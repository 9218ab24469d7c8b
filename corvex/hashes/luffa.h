#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

// Luffa version 2 (second SHA-3 round): 224 and 256 bits with three 256-bit
// sub-states, 384 with four, 512 with five; 32-byte message blocks,
// big-endian words. Close writes the digest and leaves the context freshly
// initialised for the same size, so another message may follow at once.
struct LuffaSmallContext
{
    uint8_t buffer[32];    // block being filled
    size_t position;       // bytes in buffer, 0..31 between calls
    uint32_t chain[3][8];  // sub-states V_0..V_2, word 0 first
};

struct Luffa384Context
{
    uint8_t buffer[32];
    size_t position;
    uint32_t chain[4][8];
};

struct Luffa512Context
{
    uint8_t buffer[32];
    size_t position;
    uint32_t chain[5][8];
};

// CloseBits appends the n (0..7) most significant bits of ub as the last bits.
void luffa224Init(LuffaSmallContext *ctx);
void luffa224Update(LuffaSmallContext *ctx, const void *data, size_t len);
void luffa224Close(LuffaSmallContext *ctx, void *out);   // 28 bytes
void luffa224CloseBits(LuffaSmallContext *ctx, unsigned ub, unsigned n, void *out);

void luffa256Init(LuffaSmallContext *ctx);
void luffa256Update(LuffaSmallContext *ctx, const void *data, size_t len);
void luffa256Close(LuffaSmallContext *ctx, void *out);   // 32 bytes
void luffa256CloseBits(LuffaSmallContext *ctx, unsigned ub, unsigned n, void *out);

void luffa384Init(Luffa384Context *ctx);
void luffa384Update(Luffa384Context *ctx, const void *data, size_t len);
void luffa384Close(Luffa384Context *ctx, void *out);     // 48 bytes
void luffa384CloseBits(Luffa384Context *ctx, unsigned ub, unsigned n, void *out);

void luffa512Init(Luffa512Context *ctx);
void luffa512Update(Luffa512Context *ctx, const void *data, size_t len);
void luffa512Close(Luffa512Context *ctx, void *out);     // 64 bytes
void luffa512CloseBits(Luffa512Context *ctx, unsigned ub, unsigned n, void *out);

// Shared work of Luffa-224 and Luffa-256 (outWords 7 or 8); the close does
// not re-initialise.
void luffaSmallUpdate(LuffaSmallContext *ctx, const void *data, size_t len);
void luffaSmallClose(LuffaSmallContext *ctx, unsigned ub, unsigned n, void *out, unsigned outWords);

} // namespace hashes
