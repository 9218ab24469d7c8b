#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

// Keccak-224/256/384/512 as submitted to the third SHA-3 round: padding
// 0x01 ... 0x80, not the 0x06 of the final SHA-3 standard.
// The state keeps lanes 1, 2, 8, 12, 17 and 20 complemented; close undoes it.
// Close finishes the context; a new message needs a new init.
struct KeccakContext
{
    uint8_t buf[144];     // bytes not yet absorbed (the first lim are used)
    size_t ptr;           // bytes held in buf, below lim between calls
    size_t lim;           // rate: 144, 136, 104 or 72 bytes
    uint64_t state[25];   // lane (x, y) at x + 5y
};

void keccak224Init(KeccakContext *ctx);
void keccak256Init(KeccakContext *ctx);
void keccak384Init(KeccakContext *ctx);
void keccak512Init(KeccakContext *ctx);

void keccak224Update(KeccakContext *ctx, const void *data, size_t len);
void keccak256Update(KeccakContext *ctx, const void *data, size_t len);
void keccak384Update(KeccakContext *ctx, const void *data, size_t len);
void keccak512Update(KeccakContext *ctx, const void *data, size_t len);

void keccak224Close(KeccakContext *ctx, void *out);   // 28 bytes
void keccak256Close(KeccakContext *ctx, void *out);   // 32 bytes
void keccak384Close(KeccakContext *ctx, void *out);   // 48 bytes
void keccak512Close(KeccakContext *ctx, void *out);   // 64 bytes

} // namespace hashes
