// CubeHash16/32 (second-round parameters: 16 rounds per 32-byte block, 160 initial and
// final rounds) with 224-, 256-, 384- and 512-bit digests.
// Streaming interface: Init, any number of Update calls, then one Close or CloseBits.
// CloseBits appends the n (0..7) most significant bits of ub as the message's last bits.
// Close re-initialises the context for the same size, so another message may follow at once.
// Nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

struct CubehashContext {
    uint8_t buffer[32];
    size_t position;
    uint32_t state[32];
};

void cubehash224Init(CubehashContext* ctx);
void cubehash224Update(CubehashContext* ctx, const void* data, size_t len);
void cubehash224Close(CubehashContext* ctx, void* out);
void cubehash224CloseBits(CubehashContext* ctx, unsigned ub, unsigned n, void* out);

void cubehash256Init(CubehashContext* ctx);
void cubehash256Update(CubehashContext* ctx, const void* data, size_t len);
void cubehash256Close(CubehashContext* ctx, void* out);
void cubehash256CloseBits(CubehashContext* ctx, unsigned ub, unsigned n, void* out);

void cubehash384Init(CubehashContext* ctx);
void cubehash384Update(CubehashContext* ctx, const void* data, size_t len);
void cubehash384Close(CubehashContext* ctx, void* out);
void cubehash384CloseBits(CubehashContext* ctx, unsigned ub, unsigned n, void* out);

void cubehash512Init(CubehashContext* ctx);
void cubehash512Update(CubehashContext* ctx, const void* data, size_t len);
void cubehash512Close(CubehashContext* ctx, void* out);
void cubehash512CloseBits(CubehashContext* ctx, unsigned ub, unsigned n, void* out);

} // namespace hashes
