// BLAKE-224/256/384/512, final-round version (14 rounds for 224/256, 16 for 384/512).
// Streaming interface: Init, any number of Update calls, then one Close or CloseBits.
// CloseBits appends the n (0..7) most significant bits of ub as the message's last bits.
// Close leaves the context closed: call Init before hashing another message.
// Contexts are plain records owned by the caller; nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

struct BlakeSmallContext {
    uint8_t buffer[64];
    size_t position;
    uint32_t h[8];
    uint32_t salt[4];
    uint32_t t0;
    uint32_t t1;
};

struct BlakeBigContext {
    uint8_t buffer[128];
    size_t position;
    uint64_t h[8];
    uint64_t salt[4];
    uint64_t t0;
    uint64_t t1;
};

void blake224Init(BlakeSmallContext* ctx);
void blake224Update(BlakeSmallContext* ctx, const void* data, size_t len);
void blake224Close(BlakeSmallContext* ctx, void* out);
void blake224CloseBits(BlakeSmallContext* ctx, unsigned ub, unsigned n, void* out);

void blake256Init(BlakeSmallContext* ctx);
void blake256Update(BlakeSmallContext* ctx, const void* data, size_t len);
void blake256Close(BlakeSmallContext* ctx, void* out);
void blake256CloseBits(BlakeSmallContext* ctx, unsigned ub, unsigned n, void* out);

void blake384Init(BlakeBigContext* ctx);
void blake384Update(BlakeBigContext* ctx, const void* data, size_t len);
void blake384Close(BlakeBigContext* ctx, void* out);
void blake384CloseBits(BlakeBigContext* ctx, unsigned ub, unsigned n, void* out);

void blake512Init(BlakeBigContext* ctx);
void blake512Update(BlakeBigContext* ctx, const void* data, size_t len);
void blake512Close(BlakeBigContext* ctx, void* out);
void blake512CloseBits(BlakeBigContext* ctx, unsigned ub, unsigned n, void* out);

} // namespace hashes
