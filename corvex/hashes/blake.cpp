/*
 * Implements BLAKE once as templates over a width trait: Small uses 32-bit words and 64-byte
 * blocks, and Big uses 64-bit words and 128-byte blocks. These templates are instantiated for the
 * four output sizes. update() buffers input and calls compress() whenever the block fills, and
 * compress() adds one block's bits to the t1:t0 counter before mixing. close() builds the padding
 * and length in a local block and feeds it through update(). Before that it presets the counter,
 * so the addition inside compress() leaves it at the true bit count, or at zero for a block with
 * no message bits.
 */
#include "corvex/hashes/blake.h"

#include "corvex/hashes/words.h"

#include <cstring>

namespace hashes {
namespace {

using namespace words;

// Message-word permutations, one row per round; rounds past the tenth reuse rows from the start (r
// % 10).
const uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

const uint32_t kConst32[16] = {
    0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89,
    0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917,
};

const uint64_t kConst64[16] = {
    0x243F6A8885A308D3, 0x13198A2E03707344, 0xA4093822299F31D0, 0x082EFA98EC4E6C89,
    0x452821E638D01377, 0xBE5466CF34E90C6C, 0xC0AC29B7C97C50DD, 0x3F84D5B5B5470917,
    0x9216D5D98979FB1B, 0xD1310BA698DFB5AC, 0x2FFD72DBD01ADFB7, 0xB8E1AFED6A267E96,
    0xBA7C9045F12C7F99, 0x24A19947B3916CF7, 0x0801F2E2858EFC16, 0x636920D871574E69,
};

// Initial chain values, copied into h by init().
const uint32_t kIv224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                            0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
const uint32_t kIv256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
const uint64_t kIv384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                            0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
const uint64_t kIv512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                            0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// Word-size parameters of the two widths.
struct Small {
    using Word = uint32_t;
    using Context = BlakeSmallContext;
    // Only round count, rotation amounts, block size and word load/store differ between the
    // widths; words are read and written big-endian.
    static constexpr size_t kBlock = 64;
    static constexpr unsigned kRounds = 14;
    static constexpr unsigned kR1 = 16, kR2 = 12, kR3 = 8, kR4 = 7;
    static const uint32_t* constants() { return kConst32; }
    static Word load(const uint8_t* p) { return be32(p); }
    static void store(uint8_t* p, Word v) { putBe32(p, v); }
    static Word rotr(Word x, unsigned n) { return rotr32(x, n); }
};

struct Big {
    using Word = uint64_t;
    using Context = BlakeBigContext;
    static constexpr size_t kBlock = 128;
    static constexpr unsigned kRounds = 16;
    static constexpr unsigned kR1 = 32, kR2 = 25, kR3 = 16, kR4 = 11;
    static const uint64_t* constants() { return kConst64; }
    static Word load(const uint8_t* p) { return be64(p); }
    static void store(uint8_t* p, Word v) { putBe64(p, v); }
    static Word rotr(Word x, unsigned n) { return rotr64(x, n); }
};

template <typename T>
void compress(typename T::Context* ctx)
{
    using Word = typename T::Word;
    constexpr Word kBits = Word(T::kBlock * 8);
    const Word* c = T::constants();

    // The counter is advanced before mixing, so it already includes this block; t0 ending below
    // kBits means it wrapped, and the carry goes into t1.
    ctx->t0 += kBits;
    if (ctx->t0 < kBits) {
        ctx->t1 += 1;
    }

    Word m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = T::load(ctx->buffer + i * sizeof(Word));
    }
    Word v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = ctx->h[i];
    }
    for (int i = 0; i < 4; ++i) {
        v[8 + i] = ctx->salt[i] ^ c[i];
    }
    v[12] = ctx->t0 ^ c[4];
    v[13] = ctx->t0 ^ c[5];
    v[14] = ctx->t1 ^ c[6];
    v[15] = ctx->t1 ^ c[7];

    // One G step on columns (a, b, cc, d): message words are picked by permutation entries 2i and
    // 2i+1, and each is XORed with the constant indexed by the other entry.
    auto g = [&](const uint8_t* s, int i, int a, int b, int cc, int d) {
        v[a] += v[b] + (m[s[2 * i]] ^ c[s[2 * i + 1]]);
        v[d] = T::rotr(v[d] ^ v[a], T::kR1);
        v[cc] += v[d];
        v[b] = T::rotr(v[b] ^ v[cc], T::kR2);
        v[a] += v[b] + (m[s[2 * i + 1]] ^ c[s[2 * i]]);
        v[d] = T::rotr(v[d] ^ v[a], T::kR3);
        v[cc] += v[d];
        v[b] = T::rotr(v[b] ^ v[cc], T::kR4);
    };
    for (unsigned r = 0; r < T::kRounds; ++r) {
        const uint8_t* s = kSigma[r % 10];
        g(s, 0, 0, 4, 8, 12);
        g(s, 1, 1, 5, 9, 13);
        g(s, 2, 2, 6, 10, 14);
        g(s, 3, 3, 7, 11, 15);
        g(s, 4, 0, 5, 10, 15);
        g(s, 5, 1, 6, 11, 12);
        g(s, 6, 2, 7, 8, 13);
        g(s, 7, 3, 4, 9, 14);
    }
    // Feed-forward: each new chain word folds in salt word i & 3 and both halves of the final
    // state.
    for (int i = 0; i < 8; ++i) {
        ctx->h[i] ^= ctx->salt[i & 3] ^ v[i] ^ v[i + 8];
    }
}

template <typename T>
void update(typename T::Context* ctx, const void* data, size_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        // Take at most what the block still has room for; a block is compressed as soon as it
        // fills, so position stays below kBlock between calls.
        size_t take = T::kBlock - ctx->position;
        if (take > len) {
            take = len;
        }
        std::memcpy(ctx->buffer + ctx->position, p, take);
        ctx->position += take;
        p += take;
        len -= take;
        if (ctx->position == T::kBlock) {
            compress<T>(ctx);
            ctx->position = 0;
        }
    }
}

template <typename T>
void close(typename T::Context* ctx, unsigned ub, unsigned n, void* out, size_t words)
{
    using Word = typename T::Word;
    constexpr size_t B = T::kBlock;
    constexpr size_t kLenField = 2 * sizeof(Word);
    // kMarker is the byte just before the two-word length field: index 55 for Small and 111 for
    // Big.
    constexpr size_t kMarker = B - kLenField - 1;
    constexpr Word kBits = Word(B * 8);

    uint8_t block[B];
    const size_t pos = ctx->position;
    // bitLen counts this block's message bits: the whole buffered bytes plus n trailing bits.
    const Word bitLen = Word(pos * 8 + n);
    const unsigned z = 0x80u >> n;
    // Keeps ub's top n bits, sets the next bit to 1 and clears the rest; ub 0xFF with n 3 gives
    // 0xF0.
    block[pos] = uint8_t((ub & ~(0x7Fu >> n)) | z);

    const Word th = ctx->t1;
    const Word tl = ctx->t0 + bitLen;
    // compress() adds kBits before mixing, so each branch presets t0 and t1 to land on the wanted
    // value. For a block with no message bits, t0 becomes -kBits and t1 all ones, which compress()
    // wraps to a zero counter.
    if (pos == 0 && n == 0) {
        ctx->t0 = Word(0) - kBits;
        ctx->t1 = ~Word(0);
    } else if (ctx->t0 == 0) {
        ctx->t0 = Word(0) - kBits + bitLen;
        ctx->t1 -= 1;
    } else {
        // No borrow here: after one Small block, t0 512 and 10 buffered bytes give t0 80, which
        // compress() raises to 592.
        ctx->t0 -= kBits - bitLen;
    }

    // Only 8-word outputs (BLAKE-256 and BLAKE-512) set the low bit of the byte before the length
    // field.
    const uint8_t marker = words == 8 ? 1 : 0;
    // The padding byte, marker and length fit in this block while bitLen leaves room for the
    // padding bit, the marker bit and the two-word length; for Small that means up to 446 bits.
    if (bitLen <= Word(B * 8 - kLenField * 8 - 2)) {
        // Zeroes from after the padding byte through kMarker; when pos equals kMarker, the marker
        // is ORed into the padding byte itself.
        std::memset(block + pos + 1, 0, B - kLenField - pos - 1);
        block[kMarker] |= marker;
        T::store(block + B - kLenField, th);
        T::store(block + B - sizeof(Word), tl);
        // Only bytes from pos onward are passed, which completes the block buffered in ctx->buffer
        // and triggers compress().
        update<T>(ctx, block + pos, B - pos);
    } else {
        // Otherwise the padding byte ends a zero-filled block. A second block of zeros, marker and
        // length follows, with the counter preset so that it is compressed with counter zero.
        std::memset(block + pos + 1, 0, B - pos - 1);
        update<T>(ctx, block + pos, B - pos);
        ctx->t0 = Word(0) - kBits;
        ctx->t1 = ~Word(0);
        std::memset(block, 0, B - kLenField);
        block[kMarker] = marker;
        T::store(block + B - kLenField, th);
        T::store(block + B - sizeof(Word), tl);
        update<T>(ctx, block, B);
    }

    uint8_t* o = static_cast<uint8_t*>(out);
    // Chain words 0..words-1 form the digest: 28, 32, 48 or 64 bytes.
    for (size_t i = 0; i < words; ++i) {
        T::store(o + i * sizeof(Word), ctx->h[i]);
    }
}

template <typename Ctx, typename Word>
void init(Ctx* ctx, const Word* iv)
{
    std::memcpy(ctx->h, iv, sizeof(ctx->h));
    // Salt is left zero; nothing in this file sets it.
    std::memset(ctx->salt, 0, sizeof(ctx->salt));
    ctx->t0 = 0;
    ctx->t1 = 0;
    ctx->position = 0;
}

void blakeSmallInit(BlakeSmallContext* ctx, const uint32_t* iv) { init(ctx, iv); }
void blakeSmallUpdate(BlakeSmallContext* ctx, const void* data, size_t len) { update<Small>(ctx, data, len); }
void blakeSmallClose(BlakeSmallContext* ctx, unsigned ub, unsigned n, void* out, size_t words)
{
    close<Small>(ctx, ub, n, out, words);
}
void blakeBigUpdate(BlakeBigContext* ctx, const void* data, size_t len) { update<Big>(ctx, data, len); }
void blakeBigClose(BlakeBigContext* ctx, unsigned ub, unsigned n, void* out, size_t words)
{
    close<Big>(ctx, ub, n, out, words);
}

} // namespace

void blake224Init(BlakeSmallContext* ctx) { blakeSmallInit(ctx, kIv224); }
void blake224Update(BlakeSmallContext* ctx, const void* data, size_t len) { blakeSmallUpdate(ctx, data, len); }
void blake224Close(BlakeSmallContext* ctx, void* out) { blakeSmallClose(ctx, 0, 0, out, 7); }
void blake224CloseBits(BlakeSmallContext* ctx, unsigned ub, unsigned n, void* out) { blakeSmallClose(ctx, ub, n, out, 7); }

void blake256Init(BlakeSmallContext* ctx) { blakeSmallInit(ctx, kIv256); }
void blake256Update(BlakeSmallContext* ctx, const void* data, size_t len) { blakeSmallUpdate(ctx, data, len); }
void blake256Close(BlakeSmallContext* ctx, void* out) { blakeSmallClose(ctx, 0, 0, out, 8); }
void blake256CloseBits(BlakeSmallContext* ctx, unsigned ub, unsigned n, void* out) { blakeSmallClose(ctx, ub, n, out, 8); }

void blake384Init(BlakeBigContext* ctx) { init(ctx, kIv384); }
void blake384Update(BlakeBigContext* ctx, const void* data, size_t len) { blakeBigUpdate(ctx, data, len); }
void blake384Close(BlakeBigContext* ctx, void* out) { blakeBigClose(ctx, 0, 0, out, 6); }
void blake384CloseBits(BlakeBigContext* ctx, unsigned ub, unsigned n, void* out) { blakeBigClose(ctx, ub, n, out, 6); }

void blake512Init(BlakeBigContext* ctx) { init(ctx, kIv512); }
void blake512Update(BlakeBigContext* ctx, const void* data, size_t len) { blakeBigUpdate(ctx, data, len); }
void blake512Close(BlakeBigContext* ctx, void* out) { blakeBigClose(ctx, 0, 0, out, 8); }
void blake512CloseBits(BlakeBigContext* ctx, unsigned ub, unsigned n, void* out) { blakeBigClose(ctx, ub, n, out, 8); }

} // namespace hashes
