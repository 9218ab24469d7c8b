/*
 * Implements Whirlpool compression for three table sets that differ only in the S-box and the
 * diffusion row, all built at compile time. makeTables turns an S-box and one circulant row into
 * eight 64-bit lookup tables plus ten round constants. round applies substitution, the cyclic
 * column shift and mixing with eight lookups per output word, and compress runs the ten-round
 * cipher keyed by the chaining value and folds the result back into it. update buffers by count
 * and compresses each filled block; close appends 0x80, zeros and a 256-bit big-endian bit length.
 */
#include "corvex/hashes/whirlpool.h"

#include <cstring>

// Blocks and the digest move by memcpy, so each 64-bit row holds its bytes least significant
// first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "rows are read little-endian");

namespace hashes {

namespace {

struct SBox
{
    uint8_t s[256];
};

// The revised S-box from its mini-boxes E, E^-1 and R.
constexpr SBox revisedSBox()
{
    // Each byte splits into nibbles: the high one passes E and the low one E^-1, R maps their XOR,
    // that value is mixed back into both halves, and a second E / E^-1 stage gives the output
    // nibbles.
    constexpr uint8_t e[16] = {0x1, 0xB, 0x9, 0xC, 0xD, 0x6, 0xF, 0x3, 0xE, 0x8, 0x7, 0x4, 0xA, 0x2, 0x5, 0x0};
    constexpr uint8_t ei[16] = {0xF, 0x0, 0xD, 0x7, 0xB, 0xE, 0x5, 0xA, 0x9, 0x2, 0xC, 0x1, 0x3, 0x4, 0x8, 0x6};
    constexpr uint8_t r[16] = {0x7, 0xC, 0xB, 0xD, 0xE, 0x4, 0x9, 0xF, 0x6, 0x3, 0x8, 0xA, 0x2, 0x5, 0x1, 0x0};
    SBox box{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t a = e[x >> 4];
        const uint8_t b = ei[x & 15];
        const uint8_t m = r[a ^ b];
        box.s[x] = uint8_t((e[a ^ m] << 4) | ei[b ^ m]);
    }
    return box;
}

// The first version's S-box has no generating rule.
constexpr SBox kSBox0 = {{
    0x68, 0xD0, 0xEB, 0x2B, 0x48, 0x9D, 0x6A, 0xE4, 0xE3, 0xA3, 0x56, 0x81, 0x7D, 0xF1, 0x85, 0x9E,
    0x2C, 0x8E, 0x78, 0xCA, 0x17, 0xA9, 0x61, 0xD5, 0x5D, 0x0B, 0x8C, 0x3C, 0x77, 0x51, 0x22, 0x42,
    0x3F, 0x54, 0x41, 0x80, 0xCC, 0x86, 0xB3, 0x18, 0x2E, 0x57, 0x06, 0x62, 0xF4, 0x36, 0xD1, 0x6B,
    0x1B, 0x65, 0x75, 0x10, 0xDA, 0x49, 0x26, 0xF9, 0xCB, 0x66, 0xE7, 0xBA, 0xAE, 0x50, 0x52, 0xAB,
    0x05, 0xF0, 0x0D, 0x73, 0x3B, 0x04, 0x20, 0xFE, 0xDD, 0xF5, 0xB4, 0x5F, 0x0A, 0xB5, 0xC0, 0xA0,
    0x71, 0xA5, 0x2D, 0x60, 0x72, 0x93, 0x39, 0x08, 0x83, 0x21, 0x5C, 0x87, 0xB1, 0xE0, 0x00, 0xC3,
    0x12, 0x91, 0x8A, 0x02, 0x1C, 0xE6, 0x45, 0xC2, 0xC4, 0xFD, 0xBF, 0x44, 0xA1, 0x4C, 0x33, 0xC5,
    0x84, 0x23, 0x7C, 0xB0, 0x25, 0x15, 0x35, 0x69, 0xFF, 0x94, 0x4D, 0x70, 0xA2, 0xAF, 0xCD, 0xD6,
    0x6C, 0xB7, 0xF8, 0x09, 0xF3, 0x67, 0xA4, 0xEA, 0xEC, 0xB6, 0xD4, 0xD2, 0x14, 0x1E, 0xE1, 0x24,
    0x38, 0xC6, 0xDB, 0x4B, 0x7A, 0x3A, 0xDE, 0x5E, 0xDF, 0x95, 0xFC, 0xAA, 0xD7, 0xCE, 0x07, 0x0F,
    0x3D, 0x58, 0x9A, 0x98, 0x9C, 0xF2, 0xA7, 0x11, 0x7E, 0x8B, 0x43, 0x03, 0xE2, 0xDC, 0xE5, 0xB2,
    0x4E, 0xC7, 0x6D, 0xE9, 0x27, 0x40, 0xD8, 0x37, 0x92, 0x8F, 0x01, 0x1D, 0x53, 0x3E, 0x59, 0xC1,
    0x4F, 0x32, 0x16, 0xFA, 0x74, 0xFB, 0x63, 0x9F, 0x34, 0x1A, 0x2A, 0x5A, 0x8D, 0xC9, 0xCF, 0xF6,
    0x90, 0x28, 0x88, 0x9B, 0x31, 0x0E, 0xBD, 0x4A, 0xE8, 0x96, 0xA6, 0x0C, 0xC8, 0x79, 0xBC, 0xBE,
    0xEF, 0x6E, 0x46, 0x97, 0x5B, 0xED, 0x19, 0xD9, 0xAC, 0x99, 0xA8, 0x29, 0x64, 0x1F, 0xAD, 0x55,
    0x13, 0xBB, 0xF7, 0x6F, 0xB9, 0x47, 0x2F, 0xEE, 0xB8, 0x7B, 0x89, 0x30, 0xD3, 0x7F, 0x76, 0x82,
}};

// Product in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1.
constexpr uint8_t gfMul(uint8_t a, uint8_t b)
{
    // Shift-and-add: for each set bit i of b the current x = a times x^i is XORed in, and x is
    // reduced by 0x11D when it reaches degree 8. Example: a = 0x80, b = 2 makes x = 0x100, reduced
    // to 0x1D, so the product is 0x1D.
    unsigned p = 0;
    unsigned x = a;
    for (int i = 0; i < 8; ++i) {
        if (b & (1u << i)) {
            p ^= x;
        }
        x <<= 1;
        if (x & 0x100) {
            x ^= 0x11D;
        }
    }
    return uint8_t(p);
}

struct Tables
{
    uint64_t t[8][256];   // table t, byte k = S[x] * m[(k - t) mod 8] at bit 8k
    uint64_t rc[10];      // round r + 1: row S[8r] .. S[8r + 7]
};

constexpr Tables makeTables(const SBox &box, const uint8_t (&m)[8])
{
    Tables tab{};
    for (int t = 0; t < 8; ++t) {
        for (int x = 0; x < 256; ++x) {
            uint64_t v = 0;
            for (int k = 0; k < 8; ++k) {
                // Table t holds the same products as table 0 rotated left by 8t bits, so one
                // lookup per byte position covers a whole circulant row.
                v |= uint64_t(gfMul(box.s[x], m[(k - t + 8) % 8])) << (8 * k);
            }
            tab.t[t][x] = v;
        }
    }
    // Round constant for round r + 1 packs eight consecutive S-box entries, least significant byte
    // first.
    for (int r = 0; r < 10; ++r) {
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k) {
            v |= uint64_t(box.s[8 * r + k]) << (8 * k);
        }
        tab.rc[r] = v;
    }
    return tab;
}

constexpr uint8_t kMatrixFinal[8] = {1, 1, 4, 1, 8, 5, 2, 9};
constexpr uint8_t kMatrixEarly[8] = {1, 1, 3, 1, 5, 8, 9, 5};

constexpr SBox kSBoxRevised = revisedSBox();
constexpr Tables kFinal = makeTables(kSBoxRevised, kMatrixFinal);
constexpr Tables kVersion0 = makeTables(kSBox0, kMatrixEarly);
constexpr Tables kVersion1 = makeTables(kSBoxRevised, kMatrixEarly);

// Spot-checks that the constexpr construction reproduces known entries of the revised S-box.
static_assert(kSBoxRevised.s[0] == 0x18 && kSBoxRevised.s[1] == 0x23 && kSBoxRevised.s[255] == 0x86,
              "revised S-box");

inline void round(const Tables &tab, const uint64_t in[8], uint64_t out[8])
{
    for (int i = 0; i < 8; ++i) {
        uint64_t v = 0;
        for (int t = 0; t < 8; ++t) {
            // Output word i takes byte t from input word i - t mod 8, which is the cyclic column
            // shift; the tables supply substitution and the matrix product, and the XOR sums the
            // eight contributions.
            v ^= tab.t[t][uint8_t(in[(i - t + 8) & 7] >> (8 * t))];
        }
        out[i] = v;
    }
}

void compress(const Tables &tab, WhirlpoolContext *ctx)
{
    uint64_t block[8];
    memcpy(block, ctx->buffer, 64);
    uint64_t k[8], s[8], tmp[8];
    // The key starts as the chaining value and the data as block XOR key, the key addition before
    // round 1.
    for (int i = 0; i < 8; ++i) {
        k[i] = ctx->state[i];
        s[i] = block[i] ^ k[i];
    }
    // Each round first advances the key with the same round function plus the constant in word 0,
    // then uses that new key on the data.
    for (int r = 0; r < 10; ++r) {
        round(tab, k, tmp);
        tmp[0] ^= tab.rc[r];
        memcpy(k, tmp, sizeof(k));
        round(tab, s, tmp);
        for (int i = 0; i < 8; ++i) {
            s[i] = tmp[i] ^ k[i];
        }
    }
    // Feed-forward: the new state is old state XOR cipher output XOR block.
    for (int i = 0; i < 8; ++i) {
        ctx->state[i] ^= s[i] ^ block[i];
    }
}

void update(const Tables &tab, WhirlpoolContext *ctx, const void *data, size_t len)
{
    const auto *in = static_cast<const uint8_t *>(data);
    while (len > 0) {
        // The fill position is derived from count, and a block is compressed as soon as it fills,
        // so pos is 0..63 between calls.
        const size_t pos = size_t(ctx->count & 63);
        size_t take = 64 - pos;
        if (take > len) {
            take = len;
        }
        memcpy(ctx->buffer + pos, in, take);
        in += take;
        len -= take;
        ctx->count += take;
        if (pos + take == 64) {
            compress(tab, ctx);
        }
    }
}

void close(const Tables &tab, WhirlpoolContext *ctx, void *out)
{
    const size_t pos = size_t(ctx->count & 63);
    ctx->buffer[pos] = 0x80;
    // The 0x80 marker must leave bytes 32..63 free for the length; from pos 32 on it does not, so
    // an extra padded block is compressed. Example: pos 40 zeros bytes 41..63, compresses, then
    // clears 0..31; pos 3 just zeros bytes 4..31.
    if (pos >= 32) {
        memset(ctx->buffer + pos + 1, 0, 63 - pos);
        compress(tab, ctx);
        memset(ctx->buffer, 0, 32);
    } else {
        memset(ctx->buffer + pos + 1, 0, 31 - pos);
    }
    memset(ctx->buffer + 32, 0, 23);
    // count << 3 is the bit length modulo 2^64 and count >> 61 its three overflow bits; both go
    // big-endian at the end of the length field, so 3 message bytes put 0x18 in buffer[63].
    const uint64_t hi = ctx->count >> 61;   // bits 64..66 of the bit length
    const uint64_t bits = ctx->count << 3;
    ctx->buffer[55] = uint8_t(hi);
    for (int i = 0; i < 8; ++i) {
        ctx->buffer[56 + i] = uint8_t(bits >> (56 - 8 * i));
    }
    compress(tab, ctx);
    // The digest is the chaining value in memory order; state and count are not reset.
    memcpy(out, ctx->state, 64);
}

} // namespace

void whirlpoolInit(WhirlpoolContext *ctx)
{
    // All three versions start from an all-zero chaining value.
    memset(ctx->state, 0, sizeof(ctx->state));
    ctx->count = 0;
}

void whirlpoolCompress(WhirlpoolContext *ctx) { compress(kFinal, ctx); }
void whirlpool0Compress(WhirlpoolContext *ctx) { compress(kVersion0, ctx); }
void whirlpool1Compress(WhirlpoolContext *ctx) { compress(kVersion1, ctx); }

void whirlpoolUpdate(WhirlpoolContext *ctx, const void *data, size_t len) { update(kFinal, ctx, data, len); }
void whirlpool0Update(WhirlpoolContext *ctx, const void *data, size_t len) { update(kVersion0, ctx, data, len); }
void whirlpool1Update(WhirlpoolContext *ctx, const void *data, size_t len) { update(kVersion1, ctx, data, len); }

void whirlpoolClose(WhirlpoolContext *ctx, void *out) { close(kFinal, ctx, out); }
void whirlpool0Close(WhirlpoolContext *ctx, void *out) { close(kVersion0, ctx, out); }
void whirlpool1Close(WhirlpoolContext *ctx, void *out) { close(kVersion1, ctx, out); }

} // namespace hashes
