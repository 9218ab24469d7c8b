// Groestl-224/256/384/512, the tweaked final-round definition (P512/Q512 with 10 rounds
// for 224/256, P1024/Q1024 with 14 rounds for 384/512), in the 64-bit table form.
// Streaming interface: Init, any number of Update calls, then one Close or CloseBits.
// CloseBits appends the n (0..7) most significant bits of ub as the message's last bits.
// Close re-initialises the context for the same size, so another message may follow at once.
// Each column of the state is one 64-bit word, row 0 in the most significant byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

struct GroestlSmallContext {
    uint8_t buffer[64];
    size_t position;
    uint64_t chain[8];
    uint64_t blockCount;
};

struct GroestlBigContext {
    uint8_t buffer[128];
    size_t position;
    uint64_t chain[16];
    uint64_t blockCount;
};

void groestl224Init(GroestlSmallContext* ctx);
void groestl224Update(GroestlSmallContext* ctx, const void* data, size_t len);
void groestl224Close(GroestlSmallContext* ctx, void* out);
void groestl224CloseBits(GroestlSmallContext* ctx, unsigned ub, unsigned n, void* out);

void groestl256Init(GroestlSmallContext* ctx);
void groestl256Update(GroestlSmallContext* ctx, const void* data, size_t len);
void groestl256Close(GroestlSmallContext* ctx, void* out);
void groestl256CloseBits(GroestlSmallContext* ctx, unsigned ub, unsigned n, void* out);

void groestl384Init(GroestlBigContext* ctx);
void groestl384Update(GroestlBigContext* ctx, const void* data, size_t len);
void groestl384Close(GroestlBigContext* ctx, void* out);
void groestl384CloseBits(GroestlBigContext* ctx, unsigned ub, unsigned n, void* out);

void groestl512Init(GroestlBigContext* ctx);
void groestl512Update(GroestlBigContext* ctx, const void* data, size_t len);
void groestl512Close(GroestlBigContext* ctx, void* out);
void groestl512CloseBits(GroestlBigContext* ctx, unsigned ub, unsigned n, void* out);

namespace groestl {
// T0: the column that MixBytes makes from S(x) alone in row 0; table k is T0 rotated right
// by 8k bits. Exposed for the table checks.
struct Tables {
    uint64_t t[8][256];
};
extern const Tables kTables;
} // namespace groestl

} // namespace hashes
