// Hamsi-224/256/384/512 as submitted to the SHA-3 competition: 32-bit message blocks, 3 rounds per
// block and 6 for the last for 224/256 ("small"); 64-bit blocks, 6 and 12 rounds for 384/512 ("big").
// Streaming interface: Init, any number of Update calls (any lengths, zero included), then one Close
// or CloseBits. CloseBits appends the n (0..7) most significant bits of ub's low byte as the
// message's last bits; Close is CloseBits with n = 0. Close leaves the final chaining value in the
// context and does not re-initialise it: call Init before hashing another message.
// Contexts are plain records owned by the caller; nothing is allocated and there is no global state,
// so any number of threads hash at once with their own contexts. Digest words are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hashes {

struct HamsiSmallContext {
    uint8_t buffer[4];     // bytes of an incomplete block
    size_t bufferLength;   // 0..3 between calls
    uint32_t chain[8];
    uint64_t bitCount;     // 32 per processed block; buffered bytes are not counted
};

struct HamsiBigContext {
    uint8_t buffer[8];
    size_t bufferLength;   // 0..7 between calls
    uint32_t chain[16];
    uint64_t bitCount;     // 64 per processed block
};

void hamsi224Init(HamsiSmallContext* ctx);
void hamsi224Update(HamsiSmallContext* ctx, const void* data, size_t len);
void hamsi224Close(HamsiSmallContext* ctx, void* out);   // 28 bytes
void hamsi224CloseBits(HamsiSmallContext* ctx, unsigned ub, unsigned n, void* out);

void hamsi256Init(HamsiSmallContext* ctx);
void hamsi256Update(HamsiSmallContext* ctx, const void* data, size_t len);
void hamsi256Close(HamsiSmallContext* ctx, void* out);   // 32 bytes
void hamsi256CloseBits(HamsiSmallContext* ctx, unsigned ub, unsigned n, void* out);

void hamsi384Init(HamsiBigContext* ctx);
void hamsi384Update(HamsiBigContext* ctx, const void* data, size_t len);
void hamsi384Close(HamsiBigContext* ctx, void* out);     // 48 bytes
void hamsi384CloseBits(HamsiBigContext* ctx, unsigned ub, unsigned n, void* out);

void hamsi512Init(HamsiBigContext* ctx);
void hamsi512Update(HamsiBigContext* ctx, const void* data, size_t len);
void hamsi512Close(HamsiBigContext* ctx, void* out);     // 64 bytes
void hamsi512CloseBits(HamsiBigContext* ctx, unsigned ub, unsigned n, void* out);

// The work shared by the two sizes of one block width. The closes write outWords digest words:
// 7 or 8 (small), 12 (the words 0 1 3 4 5 6 8 9 10 12 13 15) or 16 (big).
// REQUIRES: n <= 7.
void hamsiSmallUpdate(HamsiSmallContext* ctx, const void* data, size_t len);
void hamsiBigUpdate(HamsiBigContext* ctx, const void* data, size_t len);
void hamsiSmallClose(HamsiSmallContext* ctx, unsigned ub, unsigned n, void* out, unsigned outWords);
void hamsiBigClose(HamsiBigContext* ctx, unsigned ub, unsigned n, void* out, unsigned outWords);
// count whole blocks from consecutive bytes; bitCount grows by one block's bits per block.
void hamsiSmallBlocks(HamsiSmallContext* ctx, const uint8_t* blocks, size_t count);
void hamsiBigBlocks(HamsiBigContext* ctx, const uint8_t* blocks, size_t count);
// The final transformation (P_f) of one 8-byte block into chain; bitCount is left alone.
void hamsiBigFinal(HamsiBigContext* ctx, const uint8_t* block);

namespace hamsi {

// One block into the chaining value: expansion, P (P_f when final), truncation and feed-forward.
// The fast form (byte tables, bit-sliced S-box, unrolled rounds) serves the module; the plain form
// follows the definition bit by bit (row table, S-box lookup per column bit) and exists to check it.
void compressSmall(uint32_t chain[8], const uint8_t block[4], bool final);
void compressSmallPlain(uint32_t chain[8], const uint8_t block[4], bool final);
void compressBig(uint32_t chain[16], const uint8_t block[8], bool final);
void compressBigPlain(uint32_t chain[16], const uint8_t block[8], bool final);

} // namespace hamsi

} // namespace hashes
