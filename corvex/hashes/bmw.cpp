/*
 * Implements Blue Midnight Wish once as templates over a width trait: Small uses 32-bit words and
 * 64-byte blocks, and Big uses 64-bit words and 128-byte blocks. These templates are instantiated
 * for the four output sizes. update() buffers input and runs compress() on each full block,
 * mapping a block and chaining value to a new chaining value. close() pads with a 1 bit, zeros and
 * a 64-bit little-endian bit count, and compresses. It then compresses that result once more as a
 * message under a fixed chaining value and outputs the last 6, 7 or 8 words.
 */
#include "corvex/hashes/bmw.h"

#include "corvex/hashes/words.h"

#include <cstring>

namespace hashes {
namespace {

using namespace words;

// f0: W_j is the signed sum of five (M ^ H) words; a negative entry -i means minus word i,
// and entries are offset by one so that word 0 can carry a sign.
const int8_t kW[16][5] = {
    {6, -8, 11, 14, 15},   {7, -9, 12, 15, -16},  {1, 8, 10, -13, 16},   {1, -2, 9, -11, 14},
    {2, 3, 10, -12, -15},  {4, -3, 11, -13, 16},  {5, -1, -4, -12, 14},  {2, -5, -6, -13, -15},
    {3, -6, -7, 14, -16},  {1, -4, 7, -8, 15},    {9, -2, -5, -8, 16},   {9, -1, -3, -6, 10},
    {2, 4, -7, -10, 11},   {3, 5, 8, 11, 12},     {4, -6, 9, -12, -13},  {13, -5, -7, -10, 14},
};

struct Small {
    using Word = uint32_t;
    using Context = BmwSmallContext;
    // kStep scales the step index j in the expansion; kFinal + i is word i of the chaining value
    // used by the last compression.
    static constexpr size_t kBlock = 64;
    static constexpr Word kStep = 0x05555555u;
    static constexpr Word kFinal = 0xaaaaaaa0u;
    static Word rotl(Word x, unsigned n) { return rotl32(x, n); }
    static Word load(const uint8_t* p) { return le32(p); }
    static void store(uint8_t* p, Word v) { putLe32(p, v); }
    static Word s0(Word x) { return (x >> 1) ^ (x << 3) ^ rotl(x, 4) ^ rotl(x, 19); }
    static Word s1(Word x) { return (x >> 1) ^ (x << 2) ^ rotl(x, 8) ^ rotl(x, 23); }
    static Word s2(Word x) { return (x >> 2) ^ (x << 1) ^ rotl(x, 12) ^ rotl(x, 25); }
    static Word s3(Word x) { return (x >> 2) ^ (x << 2) ^ rotl(x, 15) ^ rotl(x, 29); }
    // kR[k] is the rotation applied to the kth odd-indexed q word in the later expansion steps.
    static constexpr unsigned kR[7] = {3, 7, 13, 16, 19, 23, 27};
};

struct Big {
    using Word = uint64_t;
    using Context = BmwBigContext;
    static constexpr size_t kBlock = 128;
    static constexpr Word kStep = 0x0555555555555555ull;
    static constexpr Word kFinal = 0xaaaaaaaaaaaaaaa0ull;
    static Word rotl(Word x, unsigned n) { return rotl64(x, n); }
    static Word load(const uint8_t* p) { return le64(p); }
    static void store(uint8_t* p, Word v) { putLe64(p, v); }
    static Word s0(Word x) { return (x >> 1) ^ (x << 3) ^ rotl(x, 4) ^ rotl(x, 37); }
    static Word s1(Word x) { return (x >> 1) ^ (x << 2) ^ rotl(x, 13) ^ rotl(x, 43); }
    static Word s2(Word x) { return (x >> 2) ^ (x << 1) ^ rotl(x, 19) ^ rotl(x, 53); }
    static Word s3(Word x) { return (x >> 2) ^ (x << 2) ^ rotl(x, 28) ^ rotl(x, 59); }
    static constexpr unsigned kR[7] = {5, 11, 27, 32, 37, 43, 53};
};

template <typename T>
typename T::Word sN(unsigned which, typename T::Word x)
{
    switch (which) {
    case 0: return T::s0(x);
    case 1: return T::s1(x);
    case 2: return T::s2(x);
    case 3: return T::s3(x);
    case 4: return (x >> 1) ^ x;
    default: return (x >> 2) ^ x;
    }
}

// One compression: block and chainIn give chainOut; nothing else changes.
template <typename T>
void compress(const uint8_t* block, const typename T::Word* h, typename T::Word* out)
{
    using Word = typename T::Word;
    Word m[16];
    Word x[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = T::load(block + i * sizeof(Word));
        x[i] = m[i] ^ h[i];
    }

    Word q[32];
    for (int j = 0; j < 16; ++j) {
        Word w = 0;
        // Entry e adds x[e-1] when positive and subtracts x[-e-1] when negative; row 0 gives x5 -
        // x7 + x10 + x13 + x14.
        for (int k = 0; k < 5; ++k) {
            const int e = kW[j][k];
            if (e > 0) {
                w += x[e - 1];
            } else {
                w -= x[-e - 1];
            }
        }
        // The mixing function follows j mod 5: s0, s1, s2, s3, then the shift-only mix 4. Each
        // word also adds chain word h[(j+1) mod 16].
        q[j] = sN<T>(unsigned(j % 5), w) + h[(j + 1) & 15];
    }

    for (int j = 16; j < 32; ++j) {
        const int i = j - 16;
        // The per-step term rotates message words i, i+3 and i+10 (mod 16) left by one more than
        // their index, adds j times kStep and XORs chain word i+7. For j 16 and i 0 that is
        // rotl(m0,1) + rotl(m3,4) - rotl(m10,11) + 16·kStep, XORed with h7.
        const Word add = (T::rotl(m[i], unsigned(i + 1)) + T::rotl(m[(i + 3) & 15], unsigned(((i + 3) & 15) + 1)) -
                          T::rotl(m[(i + 10) & 15], unsigned(((i + 10) & 15) + 1)) + Word(j) * T::kStep) ^
                         h[(i + 7) & 15];
        Word sum = add;
        // Steps 16 and 17 pass all sixteen previous q words through s1, s2, s3, s0 in turn.
        if (j < 18) {
            static const unsigned kPattern[4] = {1, 2, 3, 0};
            for (int k = 0; k < 16; ++k) {
                sum += sN<T>(kPattern[k & 3], q[i + k]);
            }
        } else {
            // Steps 18..31 add the fourteen oldest of the sixteen previous words, rotating every
            // odd one by kR, then the last two through the shift-only mixes.
            for (int k = 0; k < 14; ++k) {
                sum += (k & 1) ? T::rotl(q[i + k], T::kR[k / 2]) : q[i + k];
            }
            sum += sN<T>(4, q[j - 2]) + sN<T>(5, q[j - 1]);
        }
        q[j] = sum;
    }

    // xl folds q16..q23, and xh additionally folds q24..q31; both feed every output word.
    Word xl = 0;
    for (int j = 16; j < 24; ++j) {
        xl ^= q[j];
    }
    Word xh = xl;
    for (int j = 24; j < 32; ++j) {
        xh ^= q[j];
    }

    out[0] = ((xh << 5) ^ (q[16] >> 5) ^ m[0]) + (xl ^ q[24] ^ q[0]);
    out[1] = ((xh >> 7) ^ (q[17] << 8) ^ m[1]) + (xl ^ q[25] ^ q[1]);
    out[2] = ((xh >> 5) ^ (q[18] << 5) ^ m[2]) + (xl ^ q[26] ^ q[2]);
    out[3] = ((xh >> 1) ^ (q[19] << 5) ^ m[3]) + (xl ^ q[27] ^ q[3]);
    out[4] = ((xh >> 3) ^ q[20] ^ m[4]) + (xl ^ q[28] ^ q[4]);
    out[5] = ((xh << 6) ^ (q[21] >> 6) ^ m[5]) + (xl ^ q[29] ^ q[5]);
    out[6] = ((xh >> 4) ^ (q[22] << 6) ^ m[6]) + (xl ^ q[30] ^ q[6]);
    out[7] = ((xh >> 11) ^ (q[23] << 2) ^ m[7]) + (xl ^ q[31] ^ q[7]);
    // Words 8..15 each use a rotated word from 0..7, so the first eight must be written first.
    out[8] = T::rotl(out[4], 9) + (xh ^ q[24] ^ m[8]) + ((xl << 8) ^ q[23] ^ q[8]);
    out[9] = T::rotl(out[5], 10) + (xh ^ q[25] ^ m[9]) + ((xl >> 6) ^ q[16] ^ q[9]);
    out[10] = T::rotl(out[6], 11) + (xh ^ q[26] ^ m[10]) + ((xl << 6) ^ q[17] ^ q[10]);
    out[11] = T::rotl(out[7], 12) + (xh ^ q[27] ^ m[11]) + ((xl << 4) ^ q[18] ^ q[11]);
    out[12] = T::rotl(out[0], 13) + (xh ^ q[28] ^ m[12]) + ((xl >> 3) ^ q[19] ^ q[12]);
    out[13] = T::rotl(out[1], 14) + (xh ^ q[29] ^ m[13]) + ((xl >> 4) ^ q[20] ^ q[13]);
    out[14] = T::rotl(out[2], 15) + (xh ^ q[30] ^ m[14]) + ((xl >> 7) ^ q[21] ^ q[14]);
    out[15] = T::rotl(out[3], 16) + (xh ^ q[31] ^ m[15]) + ((xl >> 2) ^ q[22] ^ q[15]);
}

template <typename T>
void update(typename T::Context* ctx, const void* data, size_t len)
{
    using Word = typename T::Word;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The bit count advances by the whole length up front; it is 64-bit whatever the word size.
    ctx->bitCount += uint64_t(len) << 3;

    Word spare[16];
    // current and next alternate between the context chain and a local array, so compress() never
    // writes into its own input. The chain is refreshed from spare only when the last block's
    // result ended there.
    Word* current = ctx->chain;
    Word* next = spare;
    size_t pos = ctx->bufferLength;
    while (len > 0) {
        size_t take = T::kBlock - pos;
        if (take > len) {
            take = len;
        }
        std::memcpy(ctx->buffer + pos, p, take);
        p += take;
        len -= take;
        pos += take;
        if (pos == T::kBlock) {
            compress<T>(ctx->buffer, current, next);
            Word* t = current;
            current = next;
            next = t;
            pos = 0;
        }
    }
    ctx->bufferLength = pos;
    if (current != ctx->chain) {
        std::memcpy(ctx->chain, current, sizeof(spare));
    }
}

template <typename T>
void close(typename T::Context* ctx, unsigned ub, unsigned n, void* out, size_t outWords)
{
    using Word = typename T::Word;
    // L is where the 8-byte length field starts: byte 56 for Small and 120 for Big.
    constexpr size_t L = T::kBlock - 8;
    uint8_t* buf = ctx->buffer;
    size_t pos = ctx->bufferLength;
    const unsigned z = 0x80u >> n;
    // Padding byte: ub's top n bits, then a 1 bit, then zeros; n 0 gives 0x80.
    buf[pos++] = uint8_t((ub & (0u - z)) | z);

    Word tmp[16];
    Word h2[16];
    // h starts at the context chain and is only read; tmp, h2 and h1 are local, so close() leaves
    // ctx->chain unchanged.
    const Word* h = ctx->chain;
    // When the length no longer fits after the padding byte, an extra block is needed. With 56
    // bytes buffered (Small), pos becomes 57 > 56, so that block is zero-filled and compressed on
    // its own.
    if (pos > L) {
        std::memset(buf + pos, 0, T::kBlock - pos);
        compress<T>(buf, h, tmp);
        h = tmp;
        pos = 0;
    }
    std::memset(buf + pos, 0, L - pos);
    putLe64(buf + L, ctx->bitCount + n);
    compress<T>(buf, h, h2);

    // Final pass: h2 is stored into the buffer as a message block and compressed under the fixed
    // chain kFinal + i.
    Word finalChain[16];
    for (int i = 0; i < 16; ++i) {
        finalChain[i] = T::kFinal + Word(i);
        T::store(buf + i * sizeof(Word), h2[i]);
    }
    Word h1[16];
    compress<T>(buf, finalChain, h1);

    uint8_t* o = static_cast<uint8_t*>(out);
    // The digest is the last outWords words of h1: h1[8..15] for 8 words, h1[9..15] for 7 and
    // h1[10..15] for 6.
    for (size_t i = 0; i < outWords; ++i) {
        T::store(o + i * sizeof(Word), h1[16 - outWords + i]);
    }
}

template <typename T>
void init(typename T::Context* ctx, typename T::Word first)
{
    using Word = typename T::Word;
    // Word i of the initial value holds consecutive byte values, starting at `first`'s top byte.
    constexpr unsigned kBytes = sizeof(Word);
    for (unsigned i = 0; i < 16; ++i) {
        Word w = 0;
        for (unsigned b = 0; b < kBytes; ++b) {
            // Byte b of word i is first's top byte plus 4i + b (Small) or 8i + b (Big), most
            // significant first; 0x40414243 gives word 1 = 0x44454647.
            w = (w << 8) | Word((first >> (8 * (kBytes - 1))) + i * kBytes + b);
        }
        ctx->chain[i] = w;
    }
    ctx->bufferLength = 0;
    ctx->bitCount = 0;
}

void bmwSmallUpdate(BmwSmallContext* ctx, const void* data, size_t len) { update<Small>(ctx, data, len); }
void bmwSmallClose(BmwSmallContext* ctx, unsigned ub, unsigned n, void* out, size_t outWords)
{
    close<Small>(ctx, ub, n, out, outWords);
}
void bmwBigUpdate(BmwBigContext* ctx, const void* data, size_t len) { update<Big>(ctx, data, len); }
void bmwBigClose(BmwBigContext* ctx, unsigned ub, unsigned n, void* out, size_t outWords)
{
    close<Big>(ctx, ub, n, out, outWords);
}

} // namespace

void bmw224Init(BmwSmallContext* ctx) { init<Small>(ctx, 0x00010203u); }
void bmw224Update(BmwSmallContext* ctx, const void* data, size_t len) { bmwSmallUpdate(ctx, data, len); }
void bmw224Close(BmwSmallContext* ctx, void* out) { bmwSmallClose(ctx, 0, 0, out, 7); }
void bmw224CloseBits(BmwSmallContext* ctx, unsigned ub, unsigned n, void* out) { bmwSmallClose(ctx, ub, n, out, 7); }

void bmw256Init(BmwSmallContext* ctx) { init<Small>(ctx, 0x40414243u); }
void bmw256Update(BmwSmallContext* ctx, const void* data, size_t len) { bmwSmallUpdate(ctx, data, len); }
void bmw256Close(BmwSmallContext* ctx, void* out) { bmwSmallClose(ctx, 0, 0, out, 8); }
void bmw256CloseBits(BmwSmallContext* ctx, unsigned ub, unsigned n, void* out) { bmwSmallClose(ctx, ub, n, out, 8); }

void bmw384Init(BmwBigContext* ctx) { init<Big>(ctx, 0x0001020304050607ull); }
void bmw384Update(BmwBigContext* ctx, const void* data, size_t len) { bmwBigUpdate(ctx, data, len); }
void bmw384Close(BmwBigContext* ctx, void* out) { bmwBigClose(ctx, 0, 0, out, 6); }
void bmw384CloseBits(BmwBigContext* ctx, unsigned ub, unsigned n, void* out) { bmwBigClose(ctx, ub, n, out, 6); }

void bmw512Init(BmwBigContext* ctx) { init<Big>(ctx, 0x8081828384858687ull); }
void bmw512Update(BmwBigContext* ctx, const void* data, size_t len) { bmwBigUpdate(ctx, data, len); }
void bmw512Close(BmwBigContext* ctx, void* out) { bmwBigClose(ctx, 0, 0, out, 8); }
void bmw512CloseBits(BmwBigContext* ctx, unsigned ub, unsigned n, void* out) { bmwBigClose(ctx, ub, n, out, 8); }

} // namespace hashes
