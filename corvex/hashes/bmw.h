// Blue Midnight Wish (BMW-224/256/384/512), the tweaked second-round definition.
// Streaming interface: Init, any number of Update calls, then one Close or CloseBits.
// CloseBits appends the n (0..7) most significant bits of ub as the message's last bits.
// Close leaves the context closed: call Init before hashing another message.
// Words, length field and digest are little-endian. Nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

struct BmwSmallContext {
    uint8_t buffer[64];
    size_t bufferLength;
    uint32_t chain[16];
    uint64_t bitCount;
};

struct BmwBigContext {
    uint8_t buffer[128];
    size_t bufferLength;
    uint64_t chain[16];
    uint64_t bitCount;
};

void bmw224Init(BmwSmallContext* ctx);
void bmw224Update(BmwSmallContext* ctx, const void* data, size_t len);
void bmw224Close(BmwSmallContext* ctx, void* out);
void bmw224CloseBits(BmwSmallContext* ctx, unsigned ub, unsigned n, void* out);

void bmw256Init(BmwSmallContext* ctx);
void bmw256Update(BmwSmallContext* ctx, const void* data, size_t len);
void bmw256Close(BmwSmallContext* ctx, void* out);
void bmw256CloseBits(BmwSmallContext* ctx, unsigned ub, unsigned n, void* out);

void bmw384Init(BmwBigContext* ctx);
void bmw384Update(BmwBigContext* ctx, const void* data, size_t len);
void bmw384Close(BmwBigContext* ctx, void* out);
void bmw384CloseBits(BmwBigContext* ctx, unsigned ub, unsigned n, void* out);

void bmw512Init(BmwBigContext* ctx);
void bmw512Update(BmwBigContext* ctx, const void* data, size_t len);
void bmw512Close(BmwBigContext* ctx, void* out);
void bmw512CloseBits(BmwBigContext* ctx, unsigned ub, unsigned n, void* out);

} // namespace hashes
