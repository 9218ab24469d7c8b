// Fugue-224/256/384/512 as it went through the second round of the hash competition
// (2, 3 and 4 SMIX per input word; final stage of 10/18/32 and 13 iterations).
// Streaming interface: Init, any number of Update calls, then one Close or CloseBits.
// CloseBits appends the n (0..7) most significant bits of ub as the message's last bits.
// Close leaves the context closed: call Init before hashing another message.
// Columns are 32-bit words with row 0 in the most significant byte; the state is stored
// rotated (see `rotation`) so that absorbing a word moves no column. Nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

struct FugueContext {
    uint32_t pendingWord;   // held input bytes, big-endian in the low end of the word
    uint32_t pendingBytes;  // 0..4; 4 is a complete word held back until more input or Close
    uint32_t rotation;      // column S_j is stored at columns[(j - k * rotation) mod C]
    uint32_t columns[36];   // 30 used by Fugue-224/256
    uint64_t bitCount;
};

void fugue224Init(FugueContext* ctx);
void fugue224Update(FugueContext* ctx, const void* data, size_t len);
void fugue224Close(FugueContext* ctx, void* out);
void fugue224CloseBits(FugueContext* ctx, unsigned ub, unsigned n, void* out);

void fugue256Init(FugueContext* ctx);
void fugue256Update(FugueContext* ctx, const void* data, size_t len);
void fugue256Close(FugueContext* ctx, void* out);
void fugue256CloseBits(FugueContext* ctx, unsigned ub, unsigned n, void* out);

void fugue384Init(FugueContext* ctx);
void fugue384Update(FugueContext* ctx, const void* data, size_t len);
void fugue384Close(FugueContext* ctx, void* out);
void fugue384CloseBits(FugueContext* ctx, unsigned ub, unsigned n, void* out);

void fugue512Init(FugueContext* ctx);
void fugue512Update(FugueContext* ctx, const void* data, size_t len);
void fugue512Close(FugueContext* ctx, void* out);
void fugue512CloseBits(FugueContext* ctx, unsigned ub, unsigned n, void* out);

} // namespace hashes
