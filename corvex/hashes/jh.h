// JH-224/256/384/512, the final-round definition (E8 of 42 rounds, bitslice form on a
// 1024-bit state of sixteen 64-bit words).
// Streaming interface: Init, any number of Update calls, then one Close or CloseBits.
// CloseBits appends the n (0..7) most significant bits of ub as the message's last bits.
// Close leaves the context closed: call Init before hashing another message.
// Nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

struct JhContext {
    uint8_t buffer[64];
    size_t position;
    uint64_t state[16];
    uint64_t blocks;
};

void jh224Init(JhContext* ctx);
void jh224Update(JhContext* ctx, const void* data, size_t len);
void jh224Close(JhContext* ctx, void* out);
void jh224CloseBits(JhContext* ctx, unsigned ub, unsigned n, void* out);

void jh256Init(JhContext* ctx);
void jh256Update(JhContext* ctx, const void* data, size_t len);
void jh256Close(JhContext* ctx, void* out);
void jh256CloseBits(JhContext* ctx, unsigned ub, unsigned n, void* out);

void jh384Init(JhContext* ctx);
void jh384Update(JhContext* ctx, const void* data, size_t len);
void jh384Close(JhContext* ctx, void* out);
void jh384CloseBits(JhContext* ctx, unsigned ub, unsigned n, void* out);

void jh512Init(JhContext* ctx);
void jh512Update(JhContext* ctx, const void* data, size_t len);
void jh512Close(JhContext* ctx, void* out);
void jh512CloseBits(JhContext* ctx, unsigned ub, unsigned n, void* out);

} // namespace hashes
