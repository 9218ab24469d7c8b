/*
 * Implements Skein-512 hashing for four output sizes by chaining UBI calls over the buffered
 * message. init loads the size's chaining value and clears the counters. update keeps up to one
 * whole 64-byte block in buf and compresses a block only once more data follows, so close can
 * always flag the last block as final. close pads, runs the final message UBI, then one output UBI
 * over a zero block and copies the leading bytes of h. The sizes share every step and differ only
 * in the IV table and the byte count passed to close.
 */
#include "corvex/hashes/skein.h"

#include <cstring>

// ubi reads message words and close writes digest bytes with memcpy, so both depend on the
// little-endian layout.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are read little-endian");

namespace hashes {

namespace {

constexpr uint64_t kIv224[8] = {0xCCD0616248677224ULL, 0xCBA65CF3A92339EFULL, 0x8CCD69D652FF4B64ULL,
                                0x398AED7B3AB890B4ULL, 0x0F59D1B1457D2BD0ULL, 0x6776FE6575D4EB3DULL,
                                0x99FBC70E997413E9ULL, 0x9E2CFCCFE1C41EF7ULL};
constexpr uint64_t kIv256[8] = {0xCCD044A12FDB3E13ULL, 0xE83590301A79A9EBULL, 0x55AEA0614F816E6FULL,
                                0x2A2767A4AE9B94DBULL, 0xEC06025E74DD7683ULL, 0xE7A436CDC4746251ULL,
                                0xC36FBAF9393AD185ULL, 0x3EEDBA1833EDFC13ULL};
constexpr uint64_t kIv384[8] = {0xA3F6C6BF3A75EF5FULL, 0xB0FEF9CCFD84FAA4ULL, 0x9D77DD663D770CFEULL,
                                0xD798CBF3B468FDDAULL, 0x1BC4A6668A0E4465ULL, 0x7ED7D434E5807407ULL,
                                0x548FC1ACD4EC44D6ULL, 0x266E17546AA18FF8ULL};
constexpr uint64_t kIv512[8] = {0x4903ADFF749C51CEULL, 0x0D95DE399746DF03ULL, 0x8FD1934127C79BCEULL,
                                0x9A255629FF352CB1ULL, 0x5DB62599DF6CA7B0ULL, 0xEABE394CA9D5C3F4ULL,
                                0x991112C71A75B523ULL, 0xAE18A40B660FCC33ULL};

// Seeds the ninth key word, which ubi then XORs with all eight chaining words, so k[8] is the
// parity word of the key schedule.
constexpr uint64_t kParity = 0x1BD11BDAA9FC1A22ULL;

// Only called with the constant counts 8..56 from SKEIN_MIX, so n is never 0 and the right shift
// by 64 - n stays in range.
inline uint64_t rotl(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

// One round: MIX on the pairs (0,1), (2,3), (4,5), (6,7), then the word
// permutation (2, 1, 4, 7, 6, 5, 0, 3), written as renamed MIX operands.
#define SKEIN_MIX(a, b, r) \
    do {                   \
        a += b;            \
        b = rotl(b, r) ^ a; \
    } while (0)

// Eight rounds between two key injections numbered s and s + 1, so callers pass even s; nine calls
// plus the trailing SKEIN_INJECT(18) give 72 rounds and 19 subkeys.
#define SKEIN_8ROUNDS(s)                                                      \
    do {                                                                      \
        SKEIN_INJECT(s);                                                      \
        SKEIN_MIX(v0, v1, 46); SKEIN_MIX(v2, v3, 36); SKEIN_MIX(v4, v5, 19); SKEIN_MIX(v6, v7, 37); \
        SKEIN_MIX(v2, v1, 33); SKEIN_MIX(v4, v7, 27); SKEIN_MIX(v6, v5, 14); SKEIN_MIX(v0, v3, 42); \
        SKEIN_MIX(v4, v1, 17); SKEIN_MIX(v6, v3, 49); SKEIN_MIX(v0, v5, 36); SKEIN_MIX(v2, v7, 39); \
        SKEIN_MIX(v6, v1, 44); SKEIN_MIX(v0, v7, 9);  SKEIN_MIX(v2, v5, 54); SKEIN_MIX(v4, v3, 56); \
        SKEIN_INJECT(s + 1);                                                  \
        SKEIN_MIX(v0, v1, 39); SKEIN_MIX(v2, v3, 30); SKEIN_MIX(v4, v5, 34); SKEIN_MIX(v6, v7, 24); \
        SKEIN_MIX(v2, v1, 13); SKEIN_MIX(v4, v7, 50); SKEIN_MIX(v6, v5, 10); SKEIN_MIX(v0, v3, 17); \
        SKEIN_MIX(v4, v1, 25); SKEIN_MIX(v6, v3, 29); SKEIN_MIX(v0, v5, 39); SKEIN_MIX(v2, v7, 43); \
        SKEIN_MIX(v6, v1, 8);  SKEIN_MIX(v0, v7, 35); SKEIN_MIX(v2, v5, 56); SKEIN_MIX(v4, v3, 22); \
    } while (0)

// Subkey s: the key words rotate through the 9-entry k by s, the tweak words rotate through the
// 3-entry t into v5 and v6, and v7 also gets s itself. For s = 10, v0 gets k[1] and v5 gets k[6] +
// t[1].
#define SKEIN_INJECT(s)                          \
    do {                                         \
        v0 += k[(s) % 9];                        \
        v1 += k[((s) + 1) % 9];                  \
        v2 += k[((s) + 2) % 9];                  \
        v3 += k[((s) + 3) % 9];                  \
        v4 += k[((s) + 4) % 9];                  \
        v5 += k[((s) + 5) % 9] + t[(s) % 3];     \
        v6 += k[((s) + 6) % 9] + t[((s) + 1) % 3]; \
        v7 += k[((s) + 7) % 9] + uint64_t(s);    \
    } while (0)

// UBI: h = Threefish-512_h,(T0,T1)(block) XOR block.
void ubi(uint64_t h[8], const uint8_t block[64], uint64_t bcount, unsigned et, unsigned extra)
{
    uint64_t m[8];
    memcpy(m, block, 64);
    uint64_t k[9];
    k[8] = kParity;
    for (int i = 0; i < 8; ++i) {
        k[i] = h[i];
        k[8] ^= h[i];
    }
    uint64_t t[3];
    // t[0] is the byte position after this block: bcount blocks of 64 bytes plus extra, so a
    // 100-byte message ends with bcount 1 and extra 36, giving 100. t[1] takes the bits of bcount
    // << 6 that overflow t[0] plus et at bit 55: 96 is the message type, +128 the first block,
    // +256 the final block, +1 a padded partial byte.
    t[0] = (bcount << 6) + extra;
    t[1] = (bcount >> 58) + (uint64_t(et) << 55);
    t[2] = t[0] ^ t[1];
    uint64_t v0 = m[0], v1 = m[1], v2 = m[2], v3 = m[3], v4 = m[4], v5 = m[5], v6 = m[6], v7 = m[7];
    SKEIN_8ROUNDS(0);
    SKEIN_8ROUNDS(2);
    SKEIN_8ROUNDS(4);
    SKEIN_8ROUNDS(6);
    SKEIN_8ROUNDS(8);
    SKEIN_8ROUNDS(10);
    SKEIN_8ROUNDS(12);
    SKEIN_8ROUNDS(14);
    SKEIN_8ROUNDS(16);
    SKEIN_INJECT(18);
    // Feed-forward XORs with the plaintext block m; the old chaining value only enters through the
    // key.
    h[0] = v0 ^ m[0];
    h[1] = v1 ^ m[1];
    h[2] = v2 ^ m[2];
    h[3] = v3 ^ m[3];
    h[4] = v4 ^ m[4];
    h[5] = v5 ^ m[5];
    h[6] = v6 ^ m[6];
    h[7] = v7 ^ m[7];
}

#undef SKEIN_MIX
#undef SKEIN_8ROUNDS
#undef SKEIN_INJECT

void init(SkeinBigContext *ctx, const uint64_t iv[8])
{
    memcpy(ctx->h, iv, sizeof(ctx->h));
    ctx->ptr = 0;
    ctx->bcount = 0;
}

void update(SkeinBigContext *ctx, const void *data, size_t len)
{
    const auto *in = static_cast<const uint8_t *>(data);
    if (len == 0) {
        return;
    }
    // Data that still fits, including data that exactly fills buf, is only stored: a full buffer
    // must wait, because whichever block ends up last is compressed by close with the final flag.
    if (len <= 64 - ctx->ptr) {
        memcpy(ctx->buf + ctx->ptr, in, len);
        ctx->ptr += len;
        return;
    }
    // Set only while no block has been compressed yet, and cleared after the first UBI call.
    unsigned first = ctx->bcount == 0 ? 128 : 0;
    while (len > 0) {
        // A full buffer is compressed only here, once more bytes are known to follow; bcount is
        // incremented first so the tweak counts this block too (bcount 1, extra 0 gives t[0] =
        // 64).
        if (ctx->ptr == 64) {
            ++ctx->bcount;
            ubi(ctx->h, ctx->buf, ctx->bcount, 96 + first, 0);
            first = 0;
            ctx->ptr = 0;
        }
        size_t take = 64 - ctx->ptr;
        if (take > len) {
            take = len;
        }
        memcpy(ctx->buf + ctx->ptr, in, take);
        ctx->ptr += take;
        in += take;
        len -= take;
    }
}

void close(SkeinBigContext *ctx, unsigned ub, unsigned n, void *out, size_t outBytes)
{
    if (n != 0) {
        // Builds the n top bits of ub, then a single 1 bit, then zeros: ub = 0xA0, n = 3 gives z =
        // 0x10, the mask keeps bits 7..4, result 0xB0. Going through update compresses a full
        // buffer first.
        const unsigned z = 0x80u >> n;
        const uint8_t byte = uint8_t((ub & (0u - z)) | z);
        update(ctx, &byte, 1);
    }
    // Zero-pads the final block; with ptr 64 nothing is cleared, and an empty message gives an
    // all-zero block with extra 0.
    memset(ctx->buf + ctx->ptr, 0, 64 - ctx->ptr);
    // 352 is final plus message type, +128 when this is also the first block, +1 when a partial
    // byte was appended.
    const unsigned et = 352 + (ctx->bcount == 0 ? 128 : 0) + (n != 0 ? 1 : 0);
    ubi(ctx->h, ctx->buf, ctx->bcount, et, unsigned(ctx->ptr));
    memset(ctx->buf, 0, 64);
    ctx->bcount = 0;
    // Output stage: one UBI over a zero block with final, first and output-type bits (510) and
    // extra 8, so t[0] counts the eight zero counter bytes.
    ubi(ctx->h, ctx->buf, 0, 510, 8);
    uint8_t bytes[64];
    memcpy(bytes, ctx->h, 64);
    // The digest is the leading outBytes of h in little-endian order; h is left holding the output
    // value, so a new message needs init.
    memcpy(out, bytes, outBytes);
}

} // namespace

void skein224Init(SkeinBigContext *ctx) { init(ctx, kIv224); }
void skein256Init(SkeinBigContext *ctx) { init(ctx, kIv256); }
void skein384Init(SkeinBigContext *ctx) { init(ctx, kIv384); }
void skein512Init(SkeinBigContext *ctx) { init(ctx, kIv512); }

void skein224Update(SkeinBigContext *ctx, const void *data, size_t len) { update(ctx, data, len); }
void skein256Update(SkeinBigContext *ctx, const void *data, size_t len) { update(ctx, data, len); }
void skein384Update(SkeinBigContext *ctx, const void *data, size_t len) { update(ctx, data, len); }
void skein512Update(SkeinBigContext *ctx, const void *data, size_t len) { update(ctx, data, len); }

void skein224Close(SkeinBigContext *ctx, void *out) { close(ctx, 0, 0, out, 28); }
void skein256Close(SkeinBigContext *ctx, void *out) { close(ctx, 0, 0, out, 32); }
void skein384Close(SkeinBigContext *ctx, void *out) { close(ctx, 0, 0, out, 48); }
void skein512Close(SkeinBigContext *ctx, void *out) { close(ctx, 0, 0, out, 64); }

void skein224CloseBits(SkeinBigContext *ctx, unsigned ub, unsigned n, void *out) { close(ctx, ub, n, out, 28); }
void skein256CloseBits(SkeinBigContext *ctx, unsigned ub, unsigned n, void *out) { close(ctx, ub, n, out, 32); }
void skein384CloseBits(SkeinBigContext *ctx, unsigned ub, unsigned n, void *out) { close(ctx, ub, n, out, 48); }
void skein512CloseBits(SkeinBigContext *ctx, unsigned ub, unsigned n, void *out) { close(ctx, ub, n, out, 64); }

} // namespace hashes
