/*
 * Computes SHAvite-3 digests in two widths: compress256 works on an 8-word chain with 64-byte
 * blocks, and compress512 on a 16-word chain with 128-byte blocks. Each expands the block and bit
 * counter into round keys by alternating AES rounds with XOR mixing. It then runs a Feistel
 * network whose F applies keyed AES rounds and XORs the result into the chain. The AES tables are
 * built at compile time and checked by a static_assert. updateWith counts a block's bits before
 * compressing it, closeWith pads and appends the length and digest size, and the CloseBits
 * wrappers then re-initialise the context.
 */
#include "corvex/hashes/shavite.h"

#include <cstring>

namespace hashes {

namespace {

// Initial chaining values. Only the 512-bit one is confirmed by published
// digests; no known answer was at hand for the 224-, 256- and 384-bit sizes.
constexpr uint32_t kIv224[8] = {0x6774F31C, 0x990AE210, 0xC87D4274, 0xC9546371,
                                0x62B2AEA8, 0x4B5801D8, 0x1B702860, 0x842F3017};
constexpr uint32_t kIv256[8] = {0x49BB3E47, 0x2674860D, 0xA8B392AC, 0x021AC4E6,
                                0x409283CF, 0x620E5D86, 0x6D929DCB, 0x96CC2A8B};
constexpr uint32_t kIv384[16] = {0x83DF1545, 0xF9AAEC13, 0xF4803CB0, 0x11FE1F47, 0xDA6CD269, 0x4F53FCD7,
                                 0x950529A2, 0x97908147, 0xB0A4D7AF, 0x2B9132BF, 0x226E607D, 0x3C0F8D7C,
                                 0x487B3F0F, 0x04363E22, 0x0155C99C, 0xEC2E20D3};
constexpr uint32_t kIv512[16] = {0x72FCCDD8, 0x79CA4727, 0x128A077B, 0x40D55AEC, 0xD1901A06, 0x430AE307,
                                 0xB29F5CD1, 0xDF07FBFC, 0x8E45D73D, 0x681AB538, 0xBDE86578, 0xDD577E47,
                                 0xE275EADE, 0x502D9FCD, 0xB9357178, 0x022A4B9A};

// AES S-box: inverse in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, then the affine map.
constexpr uint8_t gfMul(uint8_t a, uint8_t b)
{
    // Shift-and-add multiplication in GF(2^8): each set bit i of b adds a·x^i, and x is reduced by
    // 0x11B whenever it reaches bit 8. So gfMul(0x80, 2) = 0x100 ^ 0x11B = 0x1B.
    unsigned p = 0;
    unsigned x = a;
    for (int i = 0; i < 8; ++i) {
        if (b & (1u << i)) {
            p ^= x;
        }
        x <<= 1;
        if (x & 0x100) {
            x ^= 0x11B;
        }
    }
    return uint8_t(p);
}

constexpr uint8_t rotl8(uint8_t b, unsigned n) { return uint8_t((b << n) | (b >> (8 - n))); }

constexpr uint8_t aesSBox(uint8_t x)
{
    // Finds the inverse by trying every y; x = 0 skips the search and keeps inv = 0, giving S(0) =
    // 0x63. This runs only while the constexpr table is built.
    uint8_t inv = 0;
    for (unsigned y = 1; y < 256 && x != 0; ++y) {
        if (gfMul(x, uint8_t(y)) == 1) {
            inv = uint8_t(y);
            break;
        }
    }
    return uint8_t(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
}

struct AesTables
{
    uint32_t t[4][256];   // t[0] = 2S, S, S, 3S from the low byte up; t[k] = t[0] rotated left by 8k
};

// Handles n = 0 separately because makeAesTables rotates by 8k with k = 0, and a shift by 32 is
// undefined.
constexpr uint32_t rotl(uint32_t x, unsigned n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

constexpr AesTables makeAesTables()
{
    AesTables tab{};
    for (unsigned x = 0; x < 256; ++x) {
        const uint8_t s = aesSBox(uint8_t(x));
        // For x = 0, S = 0x63, 2S = 0xC6 and 3S = 0xA5, which gives 0xA56363C6, the first value
        // the static_assert checks.
        const uint32_t v = uint32_t(gfMul(s, 2)) | (uint32_t(s) << 8) | (uint32_t(s) << 16) |
                           (uint32_t(gfMul(s, 3)) << 24);
        for (int k = 0; k < 4; ++k) {
            tab.t[k][x] = rotl(v, 8 * k);
        }
    }
    return tab;
}

constexpr AesTables kAes = makeAesTables();
static_assert(kAes.t[0][0] == 0xA56363C6 && kAes.t[0][1] == 0x847C7CF8 && kAes.t[0][255] == 0x3A16162C,
              "AES table");

// AES encryption round without key addition on four column words.
inline void aesRound(uint32_t x[4])
{
    // Output column c takes byte 0 from column c, byte 1 from c + 1, byte 2 from c + 2 and byte 3
    // from c + 3, which is ShiftRows on little-endian columns. The tables fold in SubBytes and
    // MixColumns.
    uint32_t y[4];
    for (int c = 0; c < 4; ++c) {
        y[c] = kAes.t[0][x[c] & 0xff] ^ kAes.t[1][(x[(c + 1) & 3] >> 8) & 0xff] ^
               kAes.t[2][(x[(c + 2) & 3] >> 16) & 0xff] ^ kAes.t[3][x[(c + 3) & 3] >> 24];
    }
    memcpy(x, y, sizeof(y));
}

inline uint32_t loadLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void storeLe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Nonlinear quadruple: AES round of (rk[u-n+1], rk[u-n+2], rk[u-n+3], rk[u-n]) XOR rk[u-4..u-1].
inline void nonlinear(uint32_t *rk, int u, int n)
{
    // Rotates the earlier quadruple by one place before the AES round. For n = 16 and u = 16 the
    // input is rk[1], rk[2], rk[3], rk[0], and the result is XORed with rk[12..15]; u must be at
    // least n.
    uint32_t t[4] = {rk[u - n + 1], rk[u - n + 2], rk[u - n + 3], rk[u - n]};
    aesRound(t);
    for (int i = 0; i < 4; ++i) {
        rk[u + i] = t[i] ^ rk[u - 4 + i];
    }
}

// F: the AES round applied keyCount times, each after adding the next key quadruple.
inline void feistel(const uint32_t in[4], const uint32_t *&key, int keyCount, uint32_t out[4])
{
    // key is taken by reference and advanced by 4 per AES round, so successive calls consume
    // successive round keys without the caller tracking an offset.
    uint32_t x[4] = {in[0], in[1], in[2], in[3]};
    for (int r = 0; r < keyCount; ++r) {
        for (int i = 0; i < 4; ++i) {
            x[i] ^= key[i];
        }
        key += 4;
        aesRound(x);
    }
    memcpy(out, x, sizeof(x));
}

void compress256(uint32_t chain[8], const uint8_t block[64], const uint32_t count[2])
{
    // The 144 words are 12 Feistel rounds of three 4-word keys; the first 16 are the block's
    // little-endian words.
    uint32_t rk[144];
    for (int i = 0; i < 16; ++i) {
        rk[i] = loadLe32(block + 4 * i);
    }
    const uint32_t c0 = count[0], c1 = count[1];
    for (int u = 16; u < 144; u += 4) {
        // Groups of 16 words alternate: u = 16..28 come from AES rounds, u = 32..44 from XORs, u =
        // 48..60 from AES rounds again, and so on.
        if (((u - 16) / 16) % 2 == 0) {
            nonlinear(rk, u, 16);
        } else {
            rk[u] = rk[u - 16] ^ rk[u - 3];
            rk[u + 1] = rk[u - 15] ^ rk[u - 2];
            rk[u + 2] = rk[u - 14] ^ rk[u - 1];
            // Uses rk[u] written three lines above, so the four assignments must stay in this
            // order.
            rk[u + 3] = rk[u - 13] ^ rk[u];
        }
        // XORs the counter, with one word complemented, into the quadruple just produced at four
        // fixed points. Later keys derive from these words, so the counter spreads through the
        // rest of the schedule.
        switch (u) {
        case 16:
            rk[16] ^= c0;
            rk[17] ^= ~c1;
            break;
        case 56:
            rk[57] ^= c1;
            rk[58] ^= ~c0;
            break;
        case 84:
            rk[86] ^= c1;
            rk[87] ^= ~c0;
            break;
        case 124:
            rk[124] ^= c0;
            rk[127] ^= ~c1;
            break;
        default:
            break;
        }
    }
    uint32_t l[4] = {chain[0], chain[1], chain[2], chain[3]};
    uint32_t r[4] = {chain[4], chain[5], chain[6], chain[7]};
    const uint32_t *key = rk;
    // Even rounds XOR F(R) into L and odd rounds XOR F(L) into R. Each F uses 12 key words, so the
    // 12 rounds consume all 144.
    for (int round = 0; round < 12; ++round) {
        uint32_t f[4];
        uint32_t *target = round % 2 == 0 ? l : r;
        feistel(round % 2 == 0 ? r : l, key, 3, f);
        for (int i = 0; i < 4; ++i) {
            target[i] ^= f[i];
        }
    }
    for (int i = 0; i < 4; ++i) {
        chain[i] ^= l[i];
        chain[4 + i] ^= r[i];
    }
}

void compress512(uint32_t chain[16], const uint8_t block[128], const uint32_t count[4])
{
    // The 448 words are 14 rounds of two F calls, each using four 4-word keys; the first 32 come
    // from the block.
    uint32_t rk[448];
    for (int i = 0; i < 32; ++i) {
        rk[i] = loadLe32(block + 4 * i);
    }
    const uint32_t c0 = count[0], c1 = count[1], c2 = count[2], c3 = count[3];
    for (int u = 32; u < 448; u += 4) {
        if (((u - 32) / 32) % 2 == 0) {
            nonlinear(rk, u, 32);
        } else {
            for (int i = 0; i < 4; ++i) {
                rk[u + i] = rk[u - 32 + i] ^ rk[u - 7 + i];
            }
        }
        const uint32_t *inject = nullptr;
        uint32_t words[4];
        // Injects the four counter words at four points, in a different order each time and with a
        // different word complemented.
        switch (u) {
        case 32:
            words[0] = c0, words[1] = c1, words[2] = c2, words[3] = ~c3;
            inject = words;
            break;
        case 164:
            words[0] = c3, words[1] = c2, words[2] = c1, words[3] = ~c0;
            inject = words;
            break;
        case 316:
            words[0] = c2, words[1] = c3, words[2] = c0, words[3] = ~c1;
            inject = words;
            break;
        case 440:
            words[0] = c1, words[1] = c0, words[2] = c3, words[3] = ~c2;
            inject = words;
            break;
        default:
            break;
        }
        if (inject != nullptr) {
            for (int i = 0; i < 4; ++i) {
                rk[u + i] ^= inject[i];
            }
        }
    }
    uint32_t p[4][4];
    memcpy(p, chain, sizeof(p));
    const uint32_t *key = rk;
    // Each round XORs F(P1) into P0 and F(P3) into P2, then rotates the quarters so the old P3
    // becomes P0 and the others move up one place. 14 rounds of 32 key words use all 448.
    for (int round = 0; round < 14; ++round) {
        uint32_t f[4];
        feistel(p[1], key, 4, f);
        for (int i = 0; i < 4; ++i) {
            p[0][i] ^= f[i];
        }
        feistel(p[3], key, 4, f);
        for (int i = 0; i < 4; ++i) {
            p[2][i] ^= f[i];
        }
        uint32_t last[4];
        memcpy(last, p[3], sizeof(last));
        memcpy(p[3], p[2], sizeof(last));
        memcpy(p[2], p[1], sizeof(last));
        memcpy(p[1], p[0], sizeof(last));
        memcpy(p[0], last, sizeof(last));
    }
    for (int q = 0; q < 4; ++q) {
        for (int i = 0; i < 4; ++i) {
            chain[4 * q + i] ^= p[q][i];
        }
    }
}

// Adds v to a multi-word little-endian counter.
inline void addBits(uint32_t *count, int words, uint32_t v)
{
    // Adds v to the low word and carries upward. For count {0xFFFFFE00, 0} plus 0x200, word 0
    // wraps to 0, word 1 gains 1 and the loop stops there; a carry out of the top word is dropped.
    for (int i = 0; i < words; ++i) {
        const uint32_t before = count[i];
        count[i] += v;
        if (count[i] >= before) {
            return;
        }
        v = 1;
    }
}

// Shared close: Block = block size, Words = counter words, LengthAt = start of the length field.
template <typename Context, size_t Block, int Words, size_t LengthAt>
void closeWith(Context *ctx, unsigned ub, unsigned n, void *out, unsigned outWords,
               void (*compress)(Context *, const uint8_t *))
{
    const size_t position = ctx->position;
    // Adds the buffered bits so the count is the full message length: 5 bytes plus n = 3 bits adds
    // 43. total keeps this length before any reset below.
    addBits(ctx->bitCount, Words, uint32_t(8 * position + n));
    uint32_t total[Words];
    memcpy(total, ctx->bitCount, sizeof(total));
    uint8_t *buf = ctx->buffer;
    // With nothing left over, the whole block is padding, and the counter is cleared so this block
    // is compressed with count 0.
    if (position == 0 && n == 0) {
        buf[0] = 0x80;
        memset(buf + 1, 0, LengthAt - 1);
        memset(ctx->bitCount, 0, sizeof(total));
    } else if (position < LengthAt) {
        // Here the padding fits before the length field and the counter stays at the full length.
        // In the small size the pad byte sits at 53 at most, the length fills 54..61 and the size
        // 62..63.
        buf[position] = uint8_t((ub & ~(0x7Fu >> n)) | (0x80u >> n));
        memset(buf + position + 1, 0, LengthAt - position - 1);
    } else {
        // With no room for the length, this block is compressed with the full count. A second
        // block then carries only the length and size and is compressed with count 0.
        buf[position] = uint8_t((ub & ~(0x7Fu >> n)) | (0x80u >> n));
        memset(buf + position + 1, 0, Block - position - 1);
        compress(ctx, buf);
        memset(buf, 0, LengthAt);
        memset(ctx->bitCount, 0, sizeof(total));
    }
    for (int i = 0; i < Words; ++i) {
        storeLe32(buf + LengthAt + 4 * i, total[i]);
    }
    // The digest size in bits goes in the last two bytes, little-endian: 7 words give 224, stored
    // as bytes 0xE0, 0x00.
    const unsigned bits = outWords * 32;
    buf[Block - 2] = uint8_t(bits);
    buf[Block - 1] = uint8_t(bits >> 8);
    compress(ctx, buf);
    auto *o = static_cast<uint8_t *>(out);
    for (unsigned i = 0; i < outWords; ++i) {
        storeLe32(o + 4 * i, ctx->chain[i]);
    }
}

template <typename Context, size_t Block, int Words>
void updateWith(Context *ctx, const void *data, size_t len, void (*compress)(Context *, const uint8_t *))
{
    const auto *in = static_cast<const uint8_t *>(data);
    while (len > 0) {
        size_t take = Block - ctx->position;
        if (take > len) {
            take = len;
        }
        memcpy(ctx->buffer + ctx->position, in, take);
        ctx->position += take;
        in += take;
        len -= take;
        if (ctx->position == Block) {
            // Counts the block before compressing it, so the compression's counter includes the
            // current block's 512 or 1024 bits.
            addBits(ctx->bitCount, Words, uint32_t(8 * Block));
            compress(ctx, ctx->buffer);
            ctx->position = 0;
        }
    }
}

template <typename Context, size_t N>
void initWith(Context *ctx, const uint32_t (&iv)[N])
{
    // Copies N words, so the IV's length must match the context's chain (8 or 16); the buffer is
    // left as it is.
    memcpy(ctx->chain, iv, sizeof(iv));
    ctx->position = 0;
    memset(ctx->bitCount, 0, sizeof(ctx->bitCount));
}

} // namespace

void shaviteSmallCompress(ShaviteSmallContext *ctx, const uint8_t block[64])
{
    compress256(ctx->chain, block, ctx->bitCount);
}

void shaviteBigCompress(ShaviteBigContext *ctx, const uint8_t block[128])
{
    compress512(ctx->chain, block, ctx->bitCount);
}

void shaviteSmallUpdate(ShaviteSmallContext *ctx, const void *data, size_t len)
{
    updateWith<ShaviteSmallContext, 64, 2>(ctx, data, len, shaviteSmallCompress);
}

void shaviteBigUpdate(ShaviteBigContext *ctx, const void *data, size_t len)
{
    updateWith<ShaviteBigContext, 128, 4>(ctx, data, len, shaviteBigCompress);
}

void shaviteSmallClose(ShaviteSmallContext *ctx, unsigned ub, unsigned n, void *out, unsigned outWords)
{
    closeWith<ShaviteSmallContext, 64, 2, 54>(ctx, ub, n, out, outWords, shaviteSmallCompress);
}

void shaviteBigClose(ShaviteBigContext *ctx, unsigned ub, unsigned n, void *out, unsigned outWords)
{
    closeWith<ShaviteBigContext, 128, 4, 110>(ctx, ub, n, out, outWords, shaviteBigCompress);
}

void shavite224Init(ShaviteSmallContext *ctx) { initWith(ctx, kIv224); }
void shavite224Update(ShaviteSmallContext *ctx, const void *data, size_t len) { shaviteSmallUpdate(ctx, data, len); }
void shavite224Close(ShaviteSmallContext *ctx, void *out) { shavite224CloseBits(ctx, 0, 0, out); }

void shavite224CloseBits(ShaviteSmallContext *ctx, unsigned ub, unsigned n, void *out)
{
    // The shared close does not reset the context, so CloseBits re-initialises it after writing
    // the digest; 224 bits are 7 of the 8 chain words.
    shaviteSmallClose(ctx, ub, n, out, 7);
    shavite224Init(ctx);
}

void shavite256Init(ShaviteSmallContext *ctx) { initWith(ctx, kIv256); }
void shavite256Update(ShaviteSmallContext *ctx, const void *data, size_t len) { shaviteSmallUpdate(ctx, data, len); }
void shavite256Close(ShaviteSmallContext *ctx, void *out) { shavite256CloseBits(ctx, 0, 0, out); }

void shavite256CloseBits(ShaviteSmallContext *ctx, unsigned ub, unsigned n, void *out)
{
    shaviteSmallClose(ctx, ub, n, out, 8);
    shavite256Init(ctx);
}

void shavite384Init(ShaviteBigContext *ctx) { initWith(ctx, kIv384); }
void shavite384Update(ShaviteBigContext *ctx, const void *data, size_t len) { shaviteBigUpdate(ctx, data, len); }
void shavite384Close(ShaviteBigContext *ctx, void *out) { shavite384CloseBits(ctx, 0, 0, out); }

void shavite384CloseBits(ShaviteBigContext *ctx, unsigned ub, unsigned n, void *out)
{
    shaviteBigClose(ctx, ub, n, out, 12);
    shavite384Init(ctx);
}

void shavite512Init(ShaviteBigContext *ctx) { initWith(ctx, kIv512); }
void shavite512Update(ShaviteBigContext *ctx, const void *data, size_t len) { shaviteBigUpdate(ctx, data, len); }
void shavite512Close(ShaviteBigContext *ctx, void *out) { shavite512CloseBits(ctx, 0, 0, out); }

void shavite512CloseBits(ShaviteBigContext *ctx, unsigned ub, unsigned n, void *out)
{
    shaviteBigClose(ctx, ub, n, out, 16);
    shavite512Init(ctx);
}

} // namespace hashes
