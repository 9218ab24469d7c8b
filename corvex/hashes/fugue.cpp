/*
 * Hashes with Fugue over a ring of C 32-bit columns (30 or 36), with per-size constants gathered
 * in a Variant. update packs input bytes big-endian into words, always holding the last complete
 * word back, and absorbWord mixes each word in through the TIX XORs and repeated ROR3/CMIX/SMIX.
 * Columns are reached through View, which maps published column numbers onto storage so that a
 * rotation changes only an index; ctx->rotation records how far storage has turned between words.
 * close feeds the padding and bit length through update, copies the columns out in published
 * order, runs the final G1 and G2 stages and reads the output columns.
 */
#include "corvex/hashes/fugue.h"

#include "corvex/hashes/aes_tables.h"
#include "corvex/hashes/words.h"

#include <cstring>

namespace hashes {
namespace {

using namespace words;

const uint32_t kIv224[7] = {0xf4c9120d, 0x6286f757, 0xee39e01c, 0xe074e3cb, 0xa1127c62, 0x9a43d215, 0xbd8d679a};
const uint32_t kIv256[8] = {0xe952bdde, 0x6671135f, 0xe0d4f668, 0xd2b0b594,
                            0xf96c621d, 0xfbf929de, 0x9149e899, 0x34f8c248};
const uint32_t kIv384[12] = {0xaa61ec0d, 0x31252e1f, 0xa01db4c7, 0x00600985, 0x215ef44a, 0x741b5e9c,
                             0xfa693e9a, 0x473eb040, 0xe502ae8a, 0xa99c25e0, 0xbc95517c, 0x5c1095a1};
const uint32_t kIv512[16] = {0x8807a57e, 0xe616af75, 0xc5d3e4db, 0xac9ab027, 0xd915f117, 0xb6eecc54,
                             0x06e8020b, 0x4a92efd1, 0xaac6e2c9, 0xddb21398, 0xcae65838, 0x437f203f,
                             0x25ea78e7, 0x951fddd6, 0xda6ed11d, 0xe13e3567};

// One G2 step: XOR S0 into the listed columns (up to four, -1 ends the list), then
// rotate right by `ror` columns and apply SMIX.
struct G2Step {
    int xorInto[4];
    unsigned ror;
};

struct Variant {
    unsigned columns;     // C
    unsigned subRounds;   // SMIX per input word
    unsigned g1;          // iterations of the first final part
    int tix[4][2];        // after S0 = I and S8 ^= S0: S_a ^= S_b pairs (a = -1 ends)
    int tixBefore;        // S_x ^= S0 before S0 = I
    G2Step g2[4];
    unsigned g2Steps;
    // Columns that get S0 XORed in after the last G2 iteration; -1 entries are skipped.
    int lastXor[4];
    // Published column numbers whose words form the digest, in order.
    int output[16];
    unsigned outWords;
};

// C = 30 and two SMIX per word. Before the word arrives S10 ^= S0; after it, S1 ^= S24. G1 runs 10
// iterations.
const Variant kSmall224 = {30, 2, 10, {{1, 24}, {-1, 0}, {-1, 0}, {-1, 0}}, 10,
                           {{{4, 15, -1, -1}, 15}, {{4, 16, -1, -1}, 14}}, 2,
                           {4, 15, -1, -1}, {1, 2, 3, 4, 15, 16, 17}, 7};
const Variant kSmall256 = {30, 2, 10, {{1, 24}, {-1, 0}, {-1, 0}, {-1, 0}}, 10,
                           {{{4, 15, -1, -1}, 15}, {{4, 16, -1, -1}, 14}}, 2,
                           {4, 15, -1, -1}, {1, 2, 3, 4, 15, 16, 17, 18}, 8};
const Variant k384 = {36, 3, 18, {{1, 27}, {4, 30}, {-1, 0}, {-1, 0}}, 16,
                      {{{4, 12, 24, -1}, 12}, {{4, 13, 24, -1}, 12}, {{4, 13, 25, -1}, 11}}, 3,
                      {4, 12, 24, -1}, {1, 2, 3, 4, 12, 13, 14, 15, 24, 25, 26, 27}, 12};
const Variant k512 = {36, 4, 32, {{1, 24}, {4, 27}, {7, 30}, {-1, 0}}, 22,
                      {{{4, 9, 18, 27}, 9}, {{4, 10, 18, 27}, 9}, {{4, 10, 19, 27}, 9}, {{4, 10, 19, 28}, 8}}, 4,
                      {4, 9, 18, 27}, {1, 2, 3, 4, 9, 10, 11, 12, 18, 19, 20, 21, 27, 28, 29, 30}, 16};

// Row 0 is the most significant byte, so row r sits at bits 24 - 8r.
inline uint8_t rowByte(uint32_t w, unsigned row) { return uint8_t(w >> (24 - 8 * row)); }

// Column j (0 <= j < C) of the published numbering, stored at (j - offset) mod C.
struct View {
    // base = (C - offset mod C) mod C, e.g. C = 30 and offset 6 give base 24, so S_0 is stored at
    // 24.
    View(uint32_t* c, unsigned columns, unsigned offset)
        : cols(c), C(columns), base((columns - offset % columns) % columns)
    {
    }
    uint32_t& operator[](unsigned j) const
    {
        // j and base are both below C, so one subtraction wraps the index.
        const unsigned i = j + base;
        return cols[i >= C ? i - C : i];
    }
    // Moving base back by m makes the new S_j the old S_{j-m}, e.g. base 24 rotated by 3 becomes
    // 21.
    void rotateRight(unsigned m) { base = (base + C - m) % C; }

    uint32_t* cols;
    unsigned C;
    unsigned base;  // storage index of column 0
};

// SMIX on S0..S3. c[j] is the full table mix of column j, and r[i] gathers the row-i entries of
// the other three columns. Output column k, row i, is row i of c[(i+k) mod 4] XOR the row-((i+k)
// mod 4) byte of r[i].
void smix(const View& s)
{
    const auto& T = aes::kTables.superMix;
    // All four inputs are read first, because the outputs overwrite S0..S3.
    uint32_t in[4] = {s[0], s[1], s[2], s[3]};
    uint32_t c[4];
    uint32_t r[4];
    for (unsigned j = 0; j < 4; ++j) {
        c[j] = T[0][rowByte(in[j], 0)] ^ T[1][rowByte(in[j], 1)] ^ T[2][rowByte(in[j], 2)] ^ T[3][rowByte(in[j], 3)];
    }
    for (unsigned i = 0; i < 4; ++i) {
        r[i] = 0;
        for (unsigned j = 0; j < 4; ++j) {
            if (j != i) {
                r[i] ^= T[i][rowByte(in[j], i)];
            }
        }
    }
    const uint32_t m0 = 0xFF000000u, m1 = 0x00FF0000u, m2 = 0x0000FF00u, m3 = 0x000000FFu;
    s[0] = ((c[0] ^ r[0]) & m0) | ((c[1] ^ r[1]) & m1) | ((c[2] ^ r[2]) & m2) | ((c[3] ^ r[3]) & m3);
    s[1] = ((c[1] ^ (r[0] << 8)) & m0) | ((c[2] ^ (r[1] << 8)) & m1) | ((c[3] ^ (r[2] << 8)) & m2) |
           ((c[0] ^ (r[3] >> 24)) & m3);
    s[2] = ((c[2] ^ (r[0] << 16)) & m0) | ((c[3] ^ (r[1] << 16)) & m1) | ((c[0] ^ (r[2] >> 16)) & m2) |
           ((c[1] ^ (r[3] >> 16)) & m3);
    s[3] = ((c[3] ^ (r[0] << 24)) & m0) | ((c[0] ^ (r[1] >> 8)) & m1) | ((c[1] ^ (r[2] >> 8)) & m2) |
           ((c[2] ^ (r[3] >> 8)) & m3);
}

void cmix(const View& s)
{
    // C is 30 or 36, so half is 15 or 18.
    const unsigned half = s.C / 2;
    s[0] ^= s[4];
    s[1] ^= s[5];
    s[2] ^= s[6];
    s[half] ^= s[4];
    s[half + 1] ^= s[5];
    s[half + 2] ^= s[6];
}

// Each word turns the state 3 columns per sub-round: 6 for 224/256, 9 for 384, 12 for 512. phases
// is C divided by that (5, 4 or 3), after which storage is back where it started.
unsigned perWord(const Variant& v) { return 3 * v.subRounds; }
unsigned phases(const Variant& v) { return v.columns / perWord(v); }

void absorbWord(FugueContext* ctx, const Variant& v, uint32_t word)
{
    // The view starts where the previous word left off: rotation r means an offset of perWord·r
    // columns.
    View s{ctx->columns, v.columns, perWord(v) * ctx->rotation};
    // Order matters: the chosen column takes S0 before S0 is replaced by the word, and S8 then
    // takes the new S0.
    s[unsigned(v.tixBefore)] ^= s[0];
    s[0] = word;
    s[8] ^= s[0];
    for (const auto& pair : v.tix) {
        if (pair[0] < 0) {
            break;
        }
        s[unsigned(pair[0])] ^= s[unsigned(pair[1])];
    }
    for (unsigned i = 0; i < v.subRounds; ++i) {
        s.rotateRight(3);
        cmix(s);
        smix(s);
    }
    // This word turned the view by perWord, which is exactly the next word's starting offset;
    // taking it modulo phases keeps rotation in range.
    ctx->rotation = (ctx->rotation + 1) % phases(v);
}

void init(FugueContext* ctx, const Variant& v, const uint32_t* iv)
{
    // The IV fills the last outWords columns (e.g. 22..29 for 256) and the rest is zero. With
    // rotation 0, published and stored numbering agree.
    const unsigned ivWords = v.outWords;
    std::memset(ctx->columns, 0, (v.columns - ivWords) * sizeof(uint32_t));
    std::memcpy(ctx->columns + v.columns - ivWords, iv, ivWords * sizeof(uint32_t));
    ctx->pendingWord = 0;
    ctx->pendingBytes = 0;
    ctx->rotation = 0;
    ctx->bitCount = 0;
}

void update(FugueContext* ctx, const Variant& v, const void* data, size_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Every byte passed in is counted, including padding from close, which reads the count first.
    ctx->bitCount += uint64_t(len) << 3;
    // Fills the pending word up to four bytes; if input runs out, even a complete word stays
    // pending.
    if (ctx->pendingBytes <= 3) {
        while (ctx->pendingBytes < 4 && len > 0) {
            ctx->pendingWord = (ctx->pendingWord << 8) | *p++;
            ctx->pendingBytes += 1;
            len -= 1;
        }
        if (len == 0) {
            return;
        }
    }
    // Reached only with four pending bytes and more input left, so the held word is complete.
    absorbWord(ctx, v, ctx->pendingWord);
    // Stops at len ≤ 4, so the last complete word again stays pending, e.g. len 8 absorbs one word
    // and keeps four bytes.
    while (len >= 5) {
        absorbWord(ctx, v, be32(p));
        p += 4;
        len -= 4;
    }
    ctx->pendingWord = 0;
    ctx->pendingBytes = uint32_t(len);
    for (size_t i = 0; i < len; ++i) {
        ctx->pendingWord = (ctx->pendingWord << 8) | p[i];
    }
}

void close(FugueContext* ctx, const Variant& v, unsigned ub, unsigned n, void* out)
{
    // Total message bits including the n trailing bits, taken before update adds the padding's
    // length.
    const uint64_t bits = ctx->bitCount + n;
    const uint32_t p = ctx->pendingBytes;
    uint8_t area[16] = {};
    // Bytes 0..3 pad the last word, 4..11 hold the 64-bit length big-endian and 12..15 are zeros.
    // Because update holds the last complete word back, those final zeros are never absorbed; they
    // only push the second length word through.
    putBe64(area + 4, bits);
    size_t start = 4;
    // A pad word is needed when there are trailing bits or a partial word is pending. With q = p,
    // zeros complete the partial word and ub's bits land in its next byte; with p of 0 or 4, a new
    // word starts at byte 0. With n = 0 and no partial word, only the length goes in.
    if (!(p == 0 && n == 0) && (n > 0 || p <= 3)) {
        const size_t q = p == 4 ? 0 : p;
        // Keeps only the top n bits of ub, e.g. n = 3 and ub = 0xFF give 0xE0; n = 0 gives 0.
        area[q] = uint8_t(ub & ~(0xFFu >> n));
        start = q;
    }
    update(ctx, v, area + start, sizeof(area) - start);

    const unsigned C = v.columns;
    uint32_t cols[36];
    // Copies the columns out in published order, so the final stage can use a view starting at
    // base 0; cols holds up to 36.
    View live{ctx->columns, C, perWord(v) * ctx->rotation};
    for (unsigned j = 0; j < C; ++j) {
        cols[j] = live[j];
    }
    View s{cols, C, 0};
    for (unsigned i = 0; i < v.g1; ++i) {
        s.rotateRight(3);
        cmix(s);
        smix(s);
    }
    // 13 iterations of the variant's G2 steps; each step XORs S0 into the listed columns, rotates
    // and applies SMIX.
    for (unsigned it = 0; it < 13; ++it) {
        for (unsigned k = 0; k < v.g2Steps; ++k) {
            for (int target : v.g2[k].xorInto) {
                if (target >= 0) {
                    s[unsigned(target)] ^= s[0];
                }
            }
            s.rotateRight(v.g2[k].ror);
            smix(s);
        }
    }
    for (int target : v.lastXor) {
        if (target >= 0) {
            s[unsigned(target)] ^= s[0];
        }
    }
    uint8_t* o = static_cast<uint8_t*>(out);
    for (unsigned i = 0; i < v.outWords; ++i) {
        // Digest words are written big-endian, taken from the variant's output columns.
        putBe32(o + 4 * i, s[unsigned(v.output[i])]);
    }
}

// kSmall256 serves 224 as well, because absorbWord reads only fields the two small variants share.
void fugueSmallUpdate(FugueContext* ctx, const void* data, size_t len) { update(ctx, kSmall256, data, len); }
void fugueSmallClose(FugueContext* ctx, unsigned ub, unsigned n, void* out, size_t words)
{
    // 7 output words select the 224 variant; any other count gives 256.
    close(ctx, words == 7 ? kSmall224 : kSmall256, ub, n, out);
}

} // namespace

void fugue224Init(FugueContext* ctx) { init(ctx, kSmall224, kIv224); }
void fugue224Update(FugueContext* ctx, const void* data, size_t len) { fugueSmallUpdate(ctx, data, len); }
void fugue224Close(FugueContext* ctx, void* out) { fugueSmallClose(ctx, 0, 0, out, 7); }
void fugue224CloseBits(FugueContext* ctx, unsigned ub, unsigned n, void* out) { fugueSmallClose(ctx, ub, n, out, 7); }

void fugue256Init(FugueContext* ctx) { init(ctx, kSmall256, kIv256); }
void fugue256Update(FugueContext* ctx, const void* data, size_t len) { fugueSmallUpdate(ctx, data, len); }
void fugue256Close(FugueContext* ctx, void* out) { fugueSmallClose(ctx, 0, 0, out, 8); }
void fugue256CloseBits(FugueContext* ctx, unsigned ub, unsigned n, void* out) { fugueSmallClose(ctx, ub, n, out, 8); }

void fugue384Init(FugueContext* ctx) { init(ctx, k384, kIv384); }
void fugue384Update(FugueContext* ctx, const void* data, size_t len) { update(ctx, k384, data, len); }
// Close is CloseBits with no trailing bits.
void fugue384Close(FugueContext* ctx, void* out) { fugue384CloseBits(ctx, 0, 0, out); }
void fugue384CloseBits(FugueContext* ctx, unsigned ub, unsigned n, void* out) { close(ctx, k384, ub, n, out); }

void fugue512Init(FugueContext* ctx) { init(ctx, k512, kIv512); }
void fugue512Update(FugueContext* ctx, const void* data, size_t len) { update(ctx, k512, data, len); }
void fugue512Close(FugueContext* ctx, void* out) { fugue512CloseBits(ctx, 0, 0, out); }
void fugue512CloseBits(FugueContext* ctx, unsigned ub, unsigned n, void* out) { close(ctx, k512, ub, n, out); }

} // namespace hashes
