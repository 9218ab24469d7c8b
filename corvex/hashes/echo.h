// ECHO-224/256/384/512, the second-round definition with the salt fixed at zero.
// Streaming interface: Init, any number of Update calls, then one Close or CloseBits.
// CloseBits appends the n (0..7) most significant bits of ub as the message's last bits.
// Close re-initialises the context for the same size, so another message may follow at once.
// 128-bit words are 16 bytes in AES state order, little-endian as integers. Nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

struct EchoSmallContext {
    uint8_t buffer[192];
    size_t position;
    uint64_t chain[8];     // 4 words of 128 bits, low half first
    uint32_t bitCount[4];  // least significant word first
};

struct EchoBigContext {
    uint8_t buffer[128];
    size_t position;
    uint64_t chain[16];    // 8 words of 128 bits, low half first
    uint32_t bitCount[4];
};

void echo224Init(EchoSmallContext* ctx);
void echo224Update(EchoSmallContext* ctx, const void* data, size_t len);
void echo224Close(EchoSmallContext* ctx, void* out);
void echo224CloseBits(EchoSmallContext* ctx, unsigned ub, unsigned n, void* out);

void echo256Init(EchoSmallContext* ctx);
void echo256Update(EchoSmallContext* ctx, const void* data, size_t len);
void echo256Close(EchoSmallContext* ctx, void* out);
void echo256CloseBits(EchoSmallContext* ctx, unsigned ub, unsigned n, void* out);

void echo384Init(EchoBigContext* ctx);
void echo384Update(EchoBigContext* ctx, const void* data, size_t len);
void echo384Close(EchoBigContext* ctx, void* out);
void echo384CloseBits(EchoBigContext* ctx, unsigned ub, unsigned n, void* out);

void echo512Init(EchoBigContext* ctx);
void echo512Update(EchoBigContext* ctx, const void* data, size_t len);
void echo512Close(EchoBigContext* ctx, void* out);
void echo512CloseBits(EchoBigContext* ctx, unsigned ub, unsigned n, void* out);

} // namespace hashes
