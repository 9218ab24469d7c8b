/*
 * Computes the Hamsi digests with the fast block function and the streaming code shared by the
 * four sizes. At compile time, byte tables are built from the expansion rows, so expanding a block
 * takes a few lookups and XORs. compressSmall and compressBig lay the expanded message and the
 * chaining value into a four-row state, run the rounds, and feed rows 0 and 2 back into the chain.
 * The update template holds bytes until a whole block exists and passes whole blocks to
 * hamsiSmallBlocks or hamsiBigBlocks, which also count bits. The closes pad the last block, add
 * the bit length, run the final permutation and write the digest words.
 */
#include "corvex/hashes/hamsi.h"

#include <cstring>

#include "corvex/hashes/words.h"
#include "corvex/hashes/hamsi_tables.h"

namespace hashes {
namespace hamsi {
namespace {

// Entry (p, v): the expanded message of the block whose byte p is v and whose other bytes are zero.
// The expansion is linear, so a block expands to the XOR of the entries of its bytes.
template <unsigned Bytes, unsigned Words>
struct ByteTables {
    // Indexed as [byte position][byte value][word]. The small tables take 4 x 256 x 8 words (32
    // KiB) and the big ones 8 x 256 x 16 words (128 KiB).
    uint32_t t[Bytes][256][Words];
};

template <unsigned Bytes, unsigned Words>
constexpr ByteTables<Bytes, Words> makeByteTables(const uint32_t (&rows)[8 * Bytes][Words])
{
    // Bit k of byte p, counted from the least significant bit, selects expansion row 8p + k. For
    // example, the entry for p = 1, v = 0x05 is rows 8 and 10 XORed together, and v = 0 keeps the
    // zeros that the braces give.
    ByteTables<Bytes, Words> tables{};
    for (unsigned p = 0; p < Bytes; ++p) {
        for (unsigned v = 0; v < 256; ++v) {
            for (unsigned k = 0; k < 8; ++k) {
                if ((v >> k) & 1) {
                    for (unsigned i = 0; i < Words; ++i) {
                        tables.t[p][v][i] ^= rows[8 * p + k][i];
                    }
                }
            }
        }
    }
    return tables;
}

// As constexpr variables these are filled in by the compiler, so no table building happens at run
// time.
constexpr ByteTables<4, 8> kSmallTables = makeByteTables<4, 8>(kSmallRows);
constexpr ByteTables<8, 16> kBigTables = makeByteTables<8, 16>(kBigRows);

// The S-box on one column, bit-sliced: a..d are rows 0..3 (bit 0..3 of the S-box index).
inline void substitute(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d)
{
    // All four outputs are computed from the original inputs before any is stored, so the
    // assignments below may run in any order.
    const uint32_t y0 = b ^ c ^ d ^ (a & c);
    const uint32_t y1 = a ^ b ^ c ^ (~a & c & (b ^ d)) ^ (a & ~b & d);
    const uint32_t y2 = a ^ b ^ d ^ (b & c) ^ (~a & d & (b ^ c));
    const uint32_t y3 = ~(a ^ b ^ c ^ (a & b & c) ^ (b & d));
    a = y0;
    b = y1;
    c = y2;
    d = y3;
}

// The small state is 4 rows by 4 columns, held as s[4r + j]. alpha is read as 4 rows of 8 words,
// so only the first four of each row are used here.
template <unsigned Rounds>
inline void permuteSmall(uint32_t (&s)[16], const uint32_t (&alpha)[32])
{
#pragma GCC unroll 6
    for (unsigned round = 0; round < Rounds; ++round) {
#pragma GCC unroll 4
        for (unsigned r = 0; r < 4; ++r) {
#pragma GCC unroll 4
            for (unsigned j = 0; j < 4; ++j) {
                s[4 * r + j] ^= alpha[8 * r + j];
            }
        }
        // After the constants, the round number is XORed into row 0, column 1.
        s[1] ^= round;
        substitute(s[0], s[4], s[8], s[12]);
        substitute(s[1], s[5], s[9], s[13]);
        substitute(s[2], s[6], s[10], s[14]);
        substitute(s[3], s[7], s[11], s[15]);
        // Each diffusion takes a diagonal: column j in row 0, j+1 in row 1, j+2 in row 2 and j+3
        // in row 3, wrapping modulo 4. For example, j = 1 gives 1, 6, 11 and 12.
        diffuse(s[0], s[5], s[10], s[15]);
        diffuse(s[1], s[6], s[11], s[12]);
        diffuse(s[2], s[7], s[8], s[13]);
        diffuse(s[3], s[4], s[9], s[14]);
    }
}

// The big state is 4 rows by 8 columns, held as s[8r + j], and it uses all 32 constants.
template <unsigned Rounds>
inline void permuteBig(uint32_t (&s)[32], const uint32_t (&alpha)[32])
{
#pragma GCC unroll 12
    for (unsigned round = 0; round < Rounds; ++round) {
#pragma GCC unroll 32
        for (unsigned i = 0; i < 32; ++i) {
            s[i] ^= alpha[i];
        }
        s[1] ^= round;
#pragma GCC unroll 8
        for (unsigned j = 0; j < 8; ++j) {
            substitute(s[j], s[8 + j], s[16 + j], s[24 + j]);
        }
        // These are the same diagonals as in the small state, wrapping modulo 8. For example, j =
        // 5 gives 5, 14, 23 and 24.
        diffuse(s[0], s[9], s[18], s[27]);
        diffuse(s[1], s[10], s[19], s[28]);
        diffuse(s[2], s[11], s[20], s[29]);
        diffuse(s[3], s[12], s[21], s[30]);
        diffuse(s[4], s[13], s[22], s[31]);
        diffuse(s[5], s[14], s[23], s[24]);
        diffuse(s[6], s[15], s[16], s[25]);
        diffuse(s[7], s[8], s[17], s[26]);
        // Four more fixed quadruples are diffused after the diagonals in every round.
        diffuse(s[0], s[2], s[5], s[7]);
        diffuse(s[16], s[19], s[21], s[22]);
        diffuse(s[9], s[11], s[12], s[14]);
        diffuse(s[25], s[26], s[28], s[31]);
    }
}

} // namespace

void compressSmall(uint32_t chain[8], const uint8_t block[4], bool final)
{
    const auto& t = kSmallTables.t;
    uint32_t m[8];
    for (unsigned i = 0; i < 8; ++i) {
        // The expansion is linear, so XORing the per-byte entries gives the expansion of the whole
        // block.
        m[i] = t[0][block[0]][i] ^ t[1][block[1]][i] ^ t[2][block[2]][i] ^ t[3][block[3]][i];
    }
    // Row by row the layout is m0 m1 c0 c1, then c2 c3 m2 m3, then m4 m5 c4 c5, then c6 c7 m6 m7.
    uint32_t s[16] = {m[0], m[1], chain[0], chain[1],  chain[2], chain[3], m[2], m[3],
                      m[4], m[5], chain[4], chain[5],  chain[6], chain[7], m[6], m[7]};
    // The final block gets 6 rounds with the kAlphaF constants; every other block gets 3 rounds
    // with kAlphaN.
    if (final) {
        permuteSmall<6>(s, kAlphaF);
    } else {
        permuteSmall<3>(s, kAlphaN);
    }
    // Only rows 0 and 2 (s[0..3] and s[8..11]) are fed forward; rows 1 and 3 are dropped.
    for (unsigned i = 0; i < 4; ++i) {
        chain[i] ^= s[i];
        chain[4 + i] ^= s[8 + i];
    }
}

void compressBig(uint32_t chain[16], const uint8_t block[8], bool final)
{
    const auto& t = kBigTables.t;
    uint32_t m[16];
    for (unsigned i = 0; i < 16; ++i) {
        m[i] = t[0][block[0]][i] ^ t[1][block[1]][i] ^ t[2][block[2]][i] ^ t[3][block[3]][i] ^
               t[4][block[4]][i] ^ t[5][block[5]][i] ^ t[6][block[6]][i] ^ t[7][block[7]][i];
    }
    uint32_t s[32] = {m[0],      m[1],      chain[0],  chain[1],  m[2],      m[3],      chain[2],  chain[3],
                      chain[4],  chain[5],  m[4],      m[5],      chain[6],  chain[7],  m[6],      m[7],
                      m[8],      m[9],      chain[8],  chain[9],  m[10],     m[11],     chain[10], chain[11],
                      chain[12], chain[13], m[12],     m[13],     chain[14], chain[15], m[14],     m[15]};
    if (final) {
        permuteBig<12>(s, kAlphaF);
    } else {
        permuteBig<6>(s, kAlphaN);
    }
    // Feeds forward row 0 (s[0..7]) and row 2 (s[16..23]).
    for (unsigned i = 0; i < 8; ++i) {
        chain[i] ^= s[i];
        chain[8 + i] ^= s[16 + i];
    }
}

} // namespace hamsi

namespace {

// The padding byte: the n top bits of ub's low byte followed by a single 1 bit.
uint8_t padByte(unsigned ub, unsigned n)
{
    // z is the bit just after the n kept bits, and 0u - z is a mask of z and every bit above it.
    // For n = 2 and ub = 0xC3, z = 0x20 and the byte is 0xC0 | 0x20 = 0xE0; for n = 0 the byte is
    // always 0x80.
    const unsigned z = 0x80u >> n;
    return uint8_t((ub & (0u - z)) | z);
}

template <typename Ctx, size_t B>
void update(Ctx* ctx, const void* data, size_t len, void (*blocks)(Ctx*, const uint8_t*, size_t))
{
    // Returning here keeps a null data pointer with zero length away from the pointer arithmetic
    // and memcpy below.
    if (len == 0) {
        return;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    if (ctx->bufferLength > 0) {
        // The held partial block is completed first. For example, with B = 4, bufferLength = 3 and
        // len = 6, one byte completes it, one block is compressed straight from the input and one
        // byte stays buffered.
        const size_t missing = B - ctx->bufferLength;
        if (len < missing) {
            memcpy(ctx->buffer + ctx->bufferLength, p, len);
            ctx->bufferLength += len;
            return;
        }
        memcpy(ctx->buffer + ctx->bufferLength, p, missing);
        blocks(ctx, ctx->buffer, 1);
        ctx->bufferLength = 0;
        p += missing;
        len -= missing;
    }
    // Whole blocks are compressed straight from the caller's bytes without copying; a count of
    // zero compresses nothing and adds nothing to bitCount.
    blocks(ctx, p, len / B);
    p += len - len % B;
    memcpy(ctx->buffer, p, len % B);
    ctx->bufferLength = len % B;
}

void writeWords(const uint32_t* chain, const unsigned* which, unsigned count, void* out)
{
    auto* o = static_cast<uint8_t*>(out);
    for (unsigned i = 0; i < count; ++i) {
        words::putBe32(o + 4 * i, chain[which ? which[i] : i]);
    }
}

} // namespace

void hamsiSmallBlocks(HamsiSmallContext* ctx, const uint8_t* blocks, size_t count)
{
    // count is widened before the multiply, so the product is 64-bit even where size_t is 32 bits.
    ctx->bitCount += 32 * uint64_t(count);
    for (size_t i = 0; i < count; ++i) {
        hamsi::compressSmall(ctx->chain, blocks + 4 * i, false);
    }
}

void hamsiBigBlocks(HamsiBigContext* ctx, const uint8_t* blocks, size_t count)
{
    ctx->bitCount += 64 * uint64_t(count);
    for (size_t i = 0; i < count; ++i) {
        hamsi::compressBig(ctx->chain, blocks + 8 * i, false);
    }
}

// Unlike the block functions, this leaves bitCount unchanged.
void hamsiBigFinal(HamsiBigContext* ctx, const uint8_t* block) { hamsi::compressBig(ctx->chain, block, true); }

void hamsiSmallUpdate(HamsiSmallContext* ctx, const void* data, size_t len)
{
    update<HamsiSmallContext, 4>(ctx, data, len, hamsiSmallBlocks);
}

void hamsiBigUpdate(HamsiBigContext* ctx, const void* data, size_t len)
{
    update<HamsiBigContext, 8>(ctx, data, len, hamsiBigBlocks);
}

void hamsiSmallClose(HamsiSmallContext* ctx, unsigned ub, unsigned n, void* out, unsigned outWords)
{
    // The padded last block, then the bit length's high half (both with P), then its low half (P_f).
    uint8_t pad[12] = {};
    // pad[0..3] becomes the last block (the buffered bytes, the pad byte, then zeros) and
    // pad[4..11] the 64-bit length. Because bufferLength is at most 3, the pad byte always lands
    // inside that first block.
    memcpy(pad, ctx->buffer, ctx->bufferLength);
    pad[ctx->bufferLength] = padByte(ub, n);
    // bitCount holds only whole blocks, so the buffered bytes and the n extra bits are added here.
    // A 5-byte message has bitCount 32 and bufferLength 1, which gives 40, so pad[11] is 0x28.
    words::putBe64(pad + 4, ctx->bitCount + 8 * uint64_t(ctx->bufferLength) + n);
    // The padded block and the high half of the length are compressed as ordinary blocks. The 64
    // bits this adds to bitCount no longer matter, because the length is already written.
    hamsiSmallBlocks(ctx, pad, 2);
    hamsi::compressSmall(ctx->chain, pad + 8, true);
    writeWords(ctx->chain, nullptr, outWords, out);
}

void hamsiBigClose(HamsiBigContext* ctx, unsigned ub, unsigned n, void* out, unsigned outWords)
{
    uint8_t length[8];
    // The length is taken here because hamsiBigBlocks below adds 64 to bitCount.
    words::putBe64(length, ctx->bitCount + 8 * uint64_t(ctx->bufferLength) + n);
    ctx->buffer[ctx->bufferLength] = padByte(ub, n);
    memset(ctx->buffer + ctx->bufferLength + 1, 0, sizeof(ctx->buffer) - ctx->bufferLength - 1);
    hamsiBigBlocks(ctx, ctx->buffer, 1);
    // Unlike the small close, the whole 8-byte length is one block, and only that block goes
    // through P_f.
    hamsiBigFinal(ctx, length);
    static const unsigned kWords384[12] = {0, 1, 3, 4, 5, 6, 8, 9, 10, 12, 13, 15};
    // For 384 the twelve listed chain words are written in that order; every other size writes the
    // first outWords words.
    writeWords(ctx->chain, outWords == 12 ? kWords384 : nullptr, outWords, out);
}

namespace {

template <typename Ctx, size_t N>
void start(Ctx* ctx, const uint32_t (&iv)[N])
{
    // Resetting the counters lets a context that has been through Close start another message.
    memcpy(ctx->chain, iv, sizeof(iv));
    ctx->bufferLength = 0;
    ctx->bitCount = 0;
}

} // namespace

void hamsi224Init(HamsiSmallContext* ctx) { start(ctx, hamsi::kIv224); }
void hamsi224Update(HamsiSmallContext* ctx, const void* data, size_t len) { hamsiSmallUpdate(ctx, data, len); }
// 224 and 256 differ only in the initial value and in the number of digest words written: 7 (28
// bytes) versus 8 (32 bytes).
void hamsi224Close(HamsiSmallContext* ctx, void* out) { hamsiSmallClose(ctx, 0, 0, out, 7); }
void hamsi224CloseBits(HamsiSmallContext* ctx, unsigned ub, unsigned n, void* out) { hamsiSmallClose(ctx, ub, n, out, 7); }

void hamsi256Init(HamsiSmallContext* ctx) { start(ctx, hamsi::kIv256); }
void hamsi256Update(HamsiSmallContext* ctx, const void* data, size_t len) { hamsiSmallUpdate(ctx, data, len); }
void hamsi256Close(HamsiSmallContext* ctx, void* out) { hamsiSmallClose(ctx, 0, 0, out, 8); }
void hamsi256CloseBits(HamsiSmallContext* ctx, unsigned ub, unsigned n, void* out) { hamsiSmallClose(ctx, ub, n, out, 8); }

void hamsi384Init(HamsiBigContext* ctx) { start(ctx, hamsi::kIv384); }
void hamsi384Update(HamsiBigContext* ctx, const void* data, size_t len) { hamsiBigUpdate(ctx, data, len); }
// 384 writes the 12 selected words; 512 writes all 16.
void hamsi384Close(HamsiBigContext* ctx, void* out) { hamsiBigClose(ctx, 0, 0, out, 12); }
void hamsi384CloseBits(HamsiBigContext* ctx, unsigned ub, unsigned n, void* out) { hamsiBigClose(ctx, ub, n, out, 12); }

void hamsi512Init(HamsiBigContext* ctx) { start(ctx, hamsi::kIv512); }
void hamsi512Update(HamsiBigContext* ctx, const void* data, size_t len) { hamsiBigUpdate(ctx, data, len); }
void hamsi512Close(HamsiBigContext* ctx, void* out) { hamsiBigClose(ctx, 0, 0, out, 16); }
void hamsi512CloseBits(HamsiBigContext* ctx, unsigned ub, unsigned n, void* out) { hamsiBigClose(ctx, ub, n, out, 16); }

} // namespace hashes
