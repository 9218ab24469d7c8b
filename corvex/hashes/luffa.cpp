/*
 * Computes Luffa digests with W = 3, 4 or 5 sub-states of eight 32-bit words. Update collects
 * 32-byte blocks and runs one round per block. In a round, message injection mixes the block into
 * every sub-state through the W by W+1 coefficient matrix. A tweak then rotates half the words of
 * each sub-state after the first, and each sub-state goes through its own eight-step permutation
 * Q_j. Close pads and runs the last block, then produces output through blank rounds on a zero
 * block, XORing the sub-states word by word. The exported functions only fix W and the output
 * length.
 */
#include "corvex/hashes/luffa.h"

#include <cstring>

namespace hashes {

namespace {

// Init copies only the first W rows, so all sizes start from the same prefix of this table.
constexpr uint32_t kIv[5][8] = {
    {0x6d251e69, 0x44b051e0, 0x4eaa6fb4, 0xdbf78465, 0x6e292011, 0x90152df4, 0xee058139, 0xdef610bb},
    {0xc3b44b95, 0xd9d2f256, 0x70eee9a0, 0xde099fa3, 0x5d9b0557, 0x8fc944b3, 0xcf1ccf0e, 0x746cd581},
    {0xf7efc89d, 0x5dba5781, 0x04016ce5, 0xad659c05, 0x0306194f, 0x666d1836, 0x24aa230a, 0x8b264ae7},
    {0x858075d5, 0x36d79cce, 0xe571f7d7, 0x204b1f67, 0x35870c6a, 0x57e9e923, 0x14bcb808, 0x7cde72ce},
    {0x6c68e9be, 0x5ec41e22, 0xc825b7c7, 0xaffb4363, 0xf5df3999, 0x0fc688f1, 0xb07224cc, 0x03e86cea},
};

// Step constants of Q_j: [j][step] = {word added to a0, word added to a4}.
constexpr uint32_t kStep[5][8][2] = {
    {{0x303994a6, 0xe0337818}, {0xc0e65299, 0x441ba90d}, {0x6cc33a12, 0x7f34d442}, {0xdc56983e, 0x9389217f},
     {0x1e00108f, 0xe5a8bce6}, {0x7800423d, 0x5274baf4}, {0x8f5b7882, 0x26889ba7}, {0x96e1db12, 0x9a226e9d}},
    {{0xb6de10ed, 0x01685f3d}, {0x70f47aae, 0x05a17cf4}, {0x0707a3d4, 0xbd09caca}, {0x1c1e8f51, 0xf4272b28},
     {0x707a3d45, 0x144ae5cc}, {0xaeb28562, 0xfaa7ae2b}, {0xbaca1589, 0x2e48f1c1}, {0x40a46f3e, 0xb923c704}},
    {{0xfc20d9d2, 0xe25e72c1}, {0x34552e25, 0xe623bb72}, {0x7ad8818f, 0x5c58a4a4}, {0x8438764a, 0x1e38e2e7},
     {0xbb6de032, 0x78e38b9d}, {0xedb780c8, 0x27586719}, {0xd9847356, 0x36eda57f}, {0xa2c78434, 0x703aace7}},
    {{0xb213afa5, 0xe028c9bf}, {0xc84ebe95, 0x44756f91}, {0x4e608a22, 0x7e8fce32}, {0x56d858fe, 0x956548be},
     {0x343b138f, 0xfe191be2}, {0xd0ec4e3d, 0x3cb226e5}, {0x2ceb4882, 0x5944a28e}, {0xb3ad2208, 0xa1c4c355}},
    {{0xf0d2e9e3, 0x5090d577}, {0xac11d7fa, 0x2d1925ab}, {0x1bcb66f2, 0xb46496ac}, {0x6f2d9bc9, 0xd1925ab0},
     {0x78602649, 0x29131ab6}, {0x8edae952, 0x0fc053c3}, {0x3b6ba548, 0x3f014f0c}, {0xedae9520, 0xfc053c31}},
};

// Message-injection matrices: row j gives the coefficients of V_0..V_(w-1), then M.
constexpr uint8_t kMi3[3][4] = {{3, 2, 2, 1}, {2, 3, 2, 2}, {2, 2, 3, 4}};
constexpr uint8_t kMi4[4][5] = {{4, 6, 6, 7, 1}, {7, 4, 6, 6, 2}, {6, 7, 4, 6, 4}, {6, 6, 7, 4, 8}};
constexpr uint8_t kMi5[5][6] = {{15, 8, 10, 10, 8, 1},
                                {8, 15, 8, 10, 10, 2},
                                {10, 8, 15, 8, 10, 4},
                                {10, 10, 8, 15, 8, 8},
                                {8, 10, 10, 8, 15, 16}};

// Chosen at compile time, so round<W> indexes a W by W+1 array; W of 3 or 4 gets its own matrix
// and any other W gets kMi5.
template <int W>
constexpr const uint8_t (&miMatrix())[W][W + 1]
{
    if constexpr (W == 3) {
        return kMi3;
    } else if constexpr (W == 4) {
        return kMi4;
    } else {
        return kMi5;
    }
}

// Used only by the compile-time check of subCrumb below.
constexpr uint8_t kSBox[16] = {0xd, 0xe, 0x0, 0x1, 0x5, 0xa, 0x7, 0x6, 0xb, 0x3, 0x9, 0xc, 0xf, 0x8, 0x2, 0x4};

// When n is 0, x is returned unchanged, because x >> 32 is undefined for a 32-bit value.
inline constexpr uint32_t rotl(uint32_t x, unsigned n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// SubCrumb: the 4-bit S-box applied to every bit position k of (x0, x1, x2, x3),
// input x0 + 2 x1 + 4 x2 + 8 x3, output bit i into x_i; a bitsliced form.
constexpr void subCrumb(uint32_t &x0, uint32_t &x1, uint32_t &x2, uint32_t &x3)
{
    // The steps work in place and each reads words changed by earlier ones; reordering them
    // changes the S-box, which the static_assert below would catch.
    uint32_t t = x0;
    x0 |= x1;
    x2 ^= x3;
    x1 = ~x1;
    x0 ^= x3;
    x3 &= t;
    x1 ^= x3;
    x3 ^= x2;
    x2 &= x0;
    x0 = ~x0;
    x2 ^= x1;
    x1 |= x3;
    t ^= x1;
    x3 ^= x2;
    x2 &= x1;
    x1 ^= x0;
    x0 = t;
}

// The bitsliced form must agree with the S-box on every input.
constexpr bool subCrumbMatchesSBox()
{
    for (uint32_t v = 0; v < 16; ++v) {
        // 0u - bit turns 0 or 1 into an all-zero or all-ones word, so every bit position carries
        // the same input v.
        uint32_t x0 = 0u - (v & 1), x1 = 0u - ((v >> 1) & 1), x2 = 0u - ((v >> 2) & 1), x3 = 0u - ((v >> 3) & 1);
        subCrumb(x0, x1, x2, x3);
        const uint32_t s = kSBox[v];
        if (x0 != 0u - (s & 1) || x1 != 0u - ((s >> 1) & 1) || x2 != 0u - ((s >> 2) & 1) ||
            x3 != 0u - ((s >> 3) & 1)) {
            return false;
        }
    }
    return true;
}
static_assert(subCrumbMatchesSBox(), "SubCrumb");

// A linear mix of a word pair with rotations 2, 14, 10 and 1; each output depends on both inputs.
inline void mixWord(uint32_t &a, uint32_t &b)
{
    b ^= a;
    a = rotl(a, 2) ^ b;
    b = rotl(b, 14) ^ a;
    a = rotl(a, 10) ^ b;
    b = rotl(b, 1);
}

// Q_j on one sub-state.
void permute(uint32_t v[8], int j)
{
    // The sub-state stays in locals for all eight steps and is written back once.
    uint32_t a0 = v[0], a1 = v[1], a2 = v[2], a3 = v[3], a4 = v[4], a5 = v[5], a6 = v[6], a7 = v[7];
    for (int r = 0; r < 8; ++r) {
        subCrumb(a0, a1, a2, a3);
        // The second half passes its words as a5, a6, a7, a4, so a5 is the low input bit and a4
        // the high one.
        subCrumb(a5, a6, a7, a4);
        mixWord(a0, a4);
        mixWord(a1, a5);
        mixWord(a2, a6);
        mixWord(a3, a7);
        // Step r of Q_j XORs its two constants into a0 and a4 only.
        a0 ^= kStep[j][r][0];
        a4 ^= kStep[j][r][1];
    }
    v[0] = a0;
    v[1] = a1;
    v[2] = a2;
    v[3] = a3;
    v[4] = a4;
    v[5] = a5;
    v[6] = a6;
    v[7] = a7;
}

// Multiplication by 2 of a 256-bit value.
inline void times2(const uint32_t a[8], uint32_t out[8])
{
    // Word k moves to word k+1. The outgoing word 7 becomes word 0 and is also XORed into words 1,
    // 3 and 4, as in reduction by x^8 + x^4 + x^3 + x + 1 with words as coefficients.
    const uint32_t t = a[7];
    out[7] = a[6];
    out[6] = a[5];
    out[5] = a[4];
    out[4] = a[3] ^ t;
    out[3] = a[2] ^ t;
    out[2] = a[1];
    out[1] = a[0] ^ t;
    out[0] = t;
}

// One round: message injection, tweak, the w sub-permutations.
template <int W>
void round(uint32_t chain[W][8], const uint8_t block[32])
{
    constexpr int kInputs = W + 1;
    // powers[i][k] = 2^k times input i (V_0..V_(W-1), then M).
    uint32_t powers[kInputs][5][8];
    for (int i = 0; i < W; ++i) {
        memcpy(powers[i][0], chain[i], 32);
    }
    // Message words are read big-endian.
    for (int k = 0; k < 8; ++k) {
        const uint8_t *p = block + 4 * k;
        powers[W][0][k] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    // Powers go up to 2^4 because the largest coefficient, 16 in kMi5, needs bit 4.
    for (int i = 0; i < kInputs; ++i) {
        for (int k = 1; k < 5; ++k) {
            times2(powers[i][k - 1], powers[i][k]);
        }
    }
    const auto &matrix = miMatrix<W>();
    for (int j = 0; j < W; ++j) {
        uint32_t v[8] = {};
        for (int i = 0; i < kInputs; ++i) {
            for (int k = 0; k < 5; ++k) {
                // Each set bit of a coefficient selects one power. For example, 6 = 2 + 4 XORs
                // 2·input and 4·input, and 15 XORs powers 0 through 3.
                if (matrix[j][i] & (1u << k)) {
                    for (int x = 0; x < 8; ++x) {
                        v[x] ^= powers[i][k][x];
                    }
                }
            }
        }
        // Overwriting chain[j] is allowed here because every V_j is built from the copies in
        // powers, not from chain.
        memcpy(chain[j], v, 32);
    }
    // The tweak rotates words 4..7 of V_j left by j bits; V_0 is left as it is.
    for (int j = 1; j < W; ++j) {
        for (int x = 4; x < 8; ++x) {
            chain[j][x] = rotl(chain[j][x], unsigned(j));
        }
    }
    for (int j = 0; j < W; ++j) {
        permute(chain[j], j);
    }
}

template <int W>
void update(uint8_t buffer[32], size_t &position, uint32_t chain[W][8], const void *data, size_t len)
{
    const auto *in = static_cast<const uint8_t *>(data);
    if (len == 0) {
        return;
    }
    // The strict comparison keeps position in 0..31 between calls: input that exactly completes a
    // block goes to the loop and is processed at once.
    if (len < 32 - position) {
        memcpy(buffer + position, in, len);
        position += len;
        return;
    }
    uint32_t v[W][8];
    // Rounds run on a local copy, which is written back to chain after the loop.
    memcpy(v, chain, sizeof(v));
    while (len > 0) {
        size_t take = 32 - position;
        if (take > len) {
            take = len;
        }
        memcpy(buffer + position, in, take);
        position += take;
        in += take;
        len -= take;
        if (position == 32) {
            round<W>(v, buffer);
            position = 0;
        }
    }
    memcpy(chain, v, sizeof(v));
}

template <int W>
void blankOutput(uint32_t chain[W][8], uint8_t *out, unsigned words)
{
    const uint8_t zero[32] = {};
    // A blank round injects an all-zero block.
    round<W>(chain, zero);
    for (unsigned i = 0; i < words; ++i) {
        uint32_t w = 0;
        // Output word i is the XOR of word i of every sub-state, stored big-endian; at most 8
        // words come from one blank round.
        for (int j = 0; j < W; ++j) {
            w ^= chain[j][i];
        }
        out[4 * i] = uint8_t(w >> 24);
        out[4 * i + 1] = uint8_t(w >> 16);
        out[4 * i + 2] = uint8_t(w >> 8);
        out[4 * i + 3] = uint8_t(w);
    }
}

// Pads, runs the final round and the blank rounds; outWords 7, 8, 12 or 16.
template <int W>
void close(uint8_t buffer[32], size_t position, uint32_t chain[W][8], unsigned ub, unsigned n, void *out,
           unsigned outWords)
{
    // This sets the marker bit just after the n kept bits of ub. For example, n = 3 and ub = 0xA0
    // give 0xB0, and n = 0 gives 0x80. Zeros then fill the block, and the padding always fits
    // because position is at most 31.
    buffer[position] = uint8_t((ub & ~(0x7Fu >> n)) | (0x80u >> n));
    memset(buffer + position + 1, 0, 31 - position);
    round<W>(chain, buffer);
    // Clears the message tail from the buffer after the final round.
    memset(buffer, 0, 32);
    auto *o = static_cast<uint8_t *>(out);
    // One blank round yields at most 8 words. Luffa-384 and Luffa-512 take a second round, giving
    // 8 then 4 words, or 8 then 8.
    if (W == 3) {
        blankOutput<W>(chain, o, outWords);
    } else {
        blankOutput<W>(chain, o, 8);
        blankOutput<W>(chain, o + 32, outWords - 8);
    }
}

template <typename Context, int W>
void init(Context *ctx)
{
    // chain[W][8] is contiguous, so copying 8 * W words fills it with the first W rows of kIv.
    memcpy(ctx->chain, kIv, sizeof(uint32_t) * 8 * W);
    ctx->position = 0;
}

} // namespace

void luffaSmallUpdate(LuffaSmallContext *ctx, const void *data, size_t len)
{
    update<3>(ctx->buffer, ctx->position, ctx->chain, data, len);
}

void luffaSmallClose(LuffaSmallContext *ctx, unsigned ub, unsigned n, void *out, unsigned outWords)
{
    close<3>(ctx->buffer, ctx->position, ctx->chain, ub, n, out, outWords);
}

void luffa224Init(LuffaSmallContext *ctx) { init<LuffaSmallContext, 3>(ctx); }
void luffa224Update(LuffaSmallContext *ctx, const void *data, size_t len) { luffaSmallUpdate(ctx, data, len); }
// Close is CloseBits with no extra bits, so only the 0x80 marker byte is appended.
void luffa224Close(LuffaSmallContext *ctx, void *out) { luffa224CloseBits(ctx, 0, 0, out); }

void luffa224CloseBits(LuffaSmallContext *ctx, unsigned ub, unsigned n, void *out)
{
    luffaSmallClose(ctx, ub, n, out, 7);
    // Re-initialising leaves the context ready for another message of the same size.
    luffa224Init(ctx);
}

void luffa256Init(LuffaSmallContext *ctx) { init<LuffaSmallContext, 3>(ctx); }
void luffa256Update(LuffaSmallContext *ctx, const void *data, size_t len) { luffaSmallUpdate(ctx, data, len); }
void luffa256Close(LuffaSmallContext *ctx, void *out) { luffa256CloseBits(ctx, 0, 0, out); }

void luffa256CloseBits(LuffaSmallContext *ctx, unsigned ub, unsigned n, void *out)
{
    luffaSmallClose(ctx, ub, n, out, 8);
    luffa256Init(ctx);
}

void luffa384Init(Luffa384Context *ctx) { init<Luffa384Context, 4>(ctx); }

void luffa384Update(Luffa384Context *ctx, const void *data, size_t len)
{
    update<4>(ctx->buffer, ctx->position, ctx->chain, data, len);
}

void luffa384Close(Luffa384Context *ctx, void *out) { luffa384CloseBits(ctx, 0, 0, out); }

void luffa384CloseBits(Luffa384Context *ctx, unsigned ub, unsigned n, void *out)
{
    close<4>(ctx->buffer, ctx->position, ctx->chain, ub, n, out, 12);
    luffa384Init(ctx);
}

void luffa512Init(Luffa512Context *ctx) { init<Luffa512Context, 5>(ctx); }

void luffa512Update(Luffa512Context *ctx, const void *data, size_t len)
{
    update<5>(ctx->buffer, ctx->position, ctx->chain, data, len);
}

void luffa512Close(Luffa512Context *ctx, void *out) { luffa512CloseBits(ctx, 0, 0, out); }

void luffa512CloseBits(Luffa512Context *ctx, unsigned ub, unsigned n, void *out)
{
    close<5>(ctx->buffer, ctx->position, ctx->chain, ub, n, out, 16);
    luffa512Init(ctx);
}

} // namespace hashes
