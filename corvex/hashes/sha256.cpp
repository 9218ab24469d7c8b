/*
 * Computes SHA-224 and SHA-256 over a byte stream. Update adds to count, buffers partial blocks
 * and passes whole input blocks straight to the block compressor. Close appends the marker bit,
 * zeros and the 64-bit big-endian bit length, then runs a final compression. The compressor is
 * chosen once, between the SHA-instruction form and the portable form in this file. SHA-224
 * differs only in its initial value and in writing seven words instead of eight.
 */
#include "corvex/hashes/sha256.h"

#include "corvex/hashes/sha256_block.h"

#include <cstring>

namespace hashes {

namespace {

constexpr uint32_t kIv224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t kIv256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};


inline uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t loadBe32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void storeBe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The SHA-instruction form where the processor has it, chosen on first use.
void compressBlocks(uint32_t val[8], const uint8_t *blocks, size_t count)
{
    // A function-local static is initialised once, on the first call, and C++ makes that
    // initialisation thread-safe, so the processor check runs only once.
    static const sha256_detail::CompressFn selected = sha256_detail::selectedCompress();
    selected(val, blocks, count);
}

inline void compress(uint32_t val[8], const uint8_t block[64])
{
    compressBlocks(val, block, 1);
}

void closeWords(ShaSmallContext *ctx, unsigned ub, unsigned n, void *out, int words)
{
    const size_t p = ctx->count & 63;
    const unsigned z = 0x80u >> n;
    // This keeps the top n bits of ub and sets the marker bit after them. For example, n = 3 and
    // ub = 0xA0 give 0xB0, and n = 0 gives 0x80.
    ctx->buf[p] = uint8_t((ub & (0u - z)) | z);
    // The 8 length bytes need offsets 56..63. When the marker lands at 56 or later, for example p
    // = 60, that block is compressed as is and a second block of zeros carries the length.
    if (p < 56) {
        memset(ctx->buf + p + 1, 0, 55 - p);
    } else {
        memset(ctx->buf + p + 1, 0, 63 - p);
        compress(ctx->val, ctx->buf);
        memset(ctx->buf, 0, 56);
    }
    // The bit length includes the n extra bits; for "abc", count is 3 and bits is 24.
    const uint64_t bits = (ctx->count << 3) + n;
    for (int i = 0; i < 8; ++i) {
        ctx->buf[56 + i] = uint8_t(bits >> (56 - 8 * i));
    }
    compress(ctx->val, ctx->buf);
    auto *o = static_cast<uint8_t *>(out);
    for (int i = 0; i < words; ++i) {
        storeBe32(o + 4 * i, ctx->val[i]);
    }
}

} // namespace

namespace sha256_detail {

const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

void compressPlain(uint32_t val[8], const uint8_t *blocks, size_t count)
{
    for (; count > 0; --count, blocks += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = loadBe32(blocks + 4 * i);
        }
        // Message schedule: each new word adds two earlier words to the sigma0 mix of w[i-15] and
        // the sigma1 mix of w[i-2].
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = val[0], b = val[1], c = val[2], d = val[3];
        uint32_t e = val[4], f = val[5], g = val[6], h = val[7];
        for (int i = 0; i < 64; ++i) {
            // t1 combines h, the Sigma1 mix of e, Ch(e, f, g), the round constant and the schedule
            // word; t2 combines the Sigma0 mix of a and Maj(a, b, c).
            const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Feed-forward: the block's working variables are added back into the chaining value.
        val[0] += a;
        val[1] += b;
        val[2] += c;
        val[3] += d;
        val[4] += e;
        val[5] += f;
        val[6] += g;
        val[7] += h;
    }
}

CompressFn selectedCompress()
{
    return hasShaInstructions() ? compressSha : compressPlain;
}

} // namespace sha256_detail

void sha224Init(ShaSmallContext *ctx)
{
    memcpy(ctx->val, kIv224, sizeof(kIv224));
    ctx->count = 0;
}

void sha256Init(ShaSmallContext *ctx)
{
    memcpy(ctx->val, kIv256, sizeof(kIv256));
    ctx->count = 0;
}

void sha256Update(ShaSmallContext *ctx, const void *data, size_t len)
{
    auto *in = static_cast<const uint8_t *>(data);
    // The fill is taken from count before len is added; count then holds the new total at once.
    const size_t pos = ctx->count & 63;
    ctx->count += len;
    if (pos != 0) {
        // For example, with pos = 60 and len = 100, 4 bytes complete buf and it is compressed.
        // Then one whole block is compressed from the input and 32 bytes stay in buf, matching
        // count % 64.
        const size_t take = len < 64 - pos ? len : 64 - pos;
        memcpy(ctx->buf + pos, in, take);
        in += take;
        len -= take;
        if (pos + take < 64) {
            return;
        }
        compress(ctx->val, ctx->buf);
    }
    // Whole blocks are compressed straight from the input, without copying through buf.
    if (len >= 64) {
        compressBlocks(ctx->val, in, len / 64);
        in += len & ~size_t(63);
        len &= 63;
    }
    if (len > 0) {
        memcpy(ctx->buf, in, len);
    }
}

void sha224Close(ShaSmallContext *ctx, void *out) { closeWords(ctx, 0, 0, out, 7); }
void sha256Close(ShaSmallContext *ctx, void *out) { closeWords(ctx, 0, 0, out, 8); }

void sha224CloseBits(ShaSmallContext *ctx, unsigned ub, unsigned n, void *out)
{
    closeWords(ctx, ub, n, out, 7);
}

void sha256CloseBits(ShaSmallContext *ctx, unsigned ub, unsigned n, void *out)
{
    closeWords(ctx, ub, n, out, 8);
}

void sha256(void *out, const void *data, size_t len)
{
    ShaSmallContext ctx;
    sha256Init(&ctx);
    sha256Update(&ctx, data, len);
    sha256Close(&ctx, out);
}

void sha256d(void *out, const void *data, int32_t len)
{
    ShaSmallContext ctx;
    sha256Init(&ctx);
    // A negative length would widen to a huge size and read far past the data.
    sha256Update(&ctx, data, len > 0 ? static_cast<size_t>(len) : 0);
    sha256Close(&ctx, out);
    sha256Init(&ctx);
    // The first digest in out is copied into buf by this update (32 bytes, under one block) before
    // the close overwrites out. Data is fully read before the first close, so out may share memory
    // with data.
    sha256Update(&ctx, out, 32);
    sha256Close(&ctx, out);
}

} // namespace hashes
