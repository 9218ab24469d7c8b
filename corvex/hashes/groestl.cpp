/*
 * Hashes with Groestl. Lookup tables that combine SubBytes and MixBytes for each input row are
 * built at compile time, and permute uses them to run P and Q over 8 or 16 64-bit columns. update
 * buffers input, and compress folds each full block in as chain ^= P(chain ^ m) ^ Q(m) while
 * blocks are counted. close appends padding ending in the big-endian block count so the input ends
 * on a block boundary, then applies P(chain) ^ chain and returns the tail of its upper half before
 * re-initialising.
 */
#include "corvex/hashes/groestl.h"

#include "corvex/hashes/aes_tables.h"
#include "corvex/hashes/words.h"

#include <cstring>

namespace hashes {
namespace groestl {
namespace {

constexpr Tables build()
{
    Tables r{};
    // First row of the circulant MixBytes matrix.
    const uint8_t b[8] = {2, 2, 3, 4, 5, 3, 5, 7};
    for (unsigned x = 0; x < 256; ++x) {
        const uint8_t s = aes::sboxOf(uint8_t(x));
        // New row i = b[(0 - i) mod 8] * s for a column holding s in row 0 only.
        uint64_t col = 0;
        for (unsigned i = 0; i < 8; ++i) {
            // Row i uses coefficient b[(8 - i) mod 8], so rows 0..7 get 2, 7, 5, 3, 5, 4, 3, 2
            // times s, packed with row 0 in the top byte.
            col = (col << 8) | aes::gfMul(s, b[(8 - i) & 7]);
        }
        for (unsigned k = 0; k < 8; ++k) {
            // A byte in row k gives the same column moved down k rows, i.e. rotated right 8k bits.
            // k = 0 is handled apart because shifting a 64-bit value by 64 is undefined.
            r.t[k][x] = k == 0 ? col : (col >> (8 * k)) | (col << (64 - 8 * k));
        }
    }
    return r;
}

} // namespace

constexpr Tables kTables = build();

} // namespace groestl

namespace {

using namespace words;

// Row k of column j reads from column (j + shift[k]) mod C; the 16-column tables shift the last
// row by 11.
const unsigned kShiftP512[8] = {0, 1, 2, 3, 4, 5, 6, 7};
const unsigned kShiftQ512[8] = {1, 3, 5, 7, 0, 2, 4, 6};
const unsigned kShiftP1024[8] = {0, 1, 2, 3, 4, 5, 6, 11};
const unsigned kShiftQ1024[8] = {1, 3, 5, 11, 0, 2, 4, 6};

// One permutation (P when q is false, Q otherwise) over C columns.
void permute(uint64_t* a, unsigned C, bool q)
{
    // 10 rounds for 8 columns, 14 for 16.
    const unsigned rounds = C == 8 ? 10 : 14;
    const unsigned* shift = C == 8 ? (q ? kShiftQ512 : kShiftP512) : (q ? kShiftQ1024 : kShiftP1024);
    const auto& T = groestl::kTables.t;
    uint64_t t[16];
    for (unsigned r = 0; r < rounds; ++r) {
        for (unsigned j = 0; j < C; ++j) {
            // rc fits in one byte since j < 16 and r < 14. P XORs it into row 0; Q XORs ~rc, which
            // is 0xFF in rows 0..6 and the complement of rc in row 7.
            const uint64_t rc = uint64_t((j << 4) ^ r);
            a[j] ^= q ? ~rc : rc << 56;
        }
        // Results go to t so that every lookup in the round reads the round's input, not updated
        // columns.
        for (unsigned j = 0; j < C; ++j) {
            uint64_t v = 0;
            for (unsigned k = 0; k < 8; ++k) {
                v ^= T[k][(a[(j + shift[k]) % C] >> (56 - 8 * k)) & 0xFF];
            }
            t[j] = v;
        }
        std::memcpy(a, t, C * sizeof(uint64_t));
    }
}

void compress(uint64_t* chain, const uint8_t* block, unsigned C)
{
    uint64_t p[16];
    uint64_t q[16];
    for (unsigned j = 0; j < C; ++j) {
        // Columns are read big-endian, with row 0 in the top byte.
        q[j] = be64(block + 8 * j);
        p[j] = chain[j] ^ q[j];
    }
    permute(p, C, false);
    permute(q, C, true);
    for (unsigned j = 0; j < C; ++j) {
        chain[j] ^= p[j] ^ q[j];
    }
}

template <typename Ctx>
constexpr unsigned columnsOf()
{
    // The column count comes from the size of the chain array.
    return unsigned(sizeof(Ctx::chain) / sizeof(uint64_t));
}

template <typename Ctx>
void init(Ctx* ctx, unsigned bits)
{
    constexpr unsigned C = columnsOf<Ctx>();
    std::memset(ctx->chain, 0, sizeof(ctx->chain));
    // The last chain column holds the digest size in bits (e.g. 256) in its low bytes; everything
    // else is zero.
    ctx->chain[C - 1] = bits;
    ctx->position = 0;
    ctx->blockCount = 0;
}

template <typename Ctx>
void update(Ctx* ctx, const void* data, size_t len)
{
    constexpr size_t B = sizeof(ctx->buffer);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        size_t take = B - ctx->position;
        if (take > len) {
            take = len;
        }
        std::memcpy(ctx->buffer + ctx->position, p, take);
        ctx->position += take;
        p += take;
        len -= take;
        if (ctx->position == B) {
            compress(ctx->chain, ctx->buffer, columnsOf<Ctx>());
            ctx->blockCount += 1;
            ctx->position = 0;
        }
    }
}

template <typename Ctx>
void close(Ctx* ctx, unsigned ub, unsigned n, void* out, size_t outLen)
{
    constexpr size_t B = sizeof(ctx->buffer);
    constexpr unsigned C = columnsOf<Ctx>();
    uint8_t pad[2 * B + 8];
    const size_t pos = ctx->position;
    // z is the bit right after the n trailing bits, and ~(z - 1) keeps ub's top n bits, e.g. n = 2
    // and ub = 0xC0 give 0xE0; n = 0 always gives 0x80.
    const unsigned z = 0x80u >> n;
    pad[0] = uint8_t((ub & ~(z - 1)) | z);
    size_t padLen;
    uint64_t count;
    // The 8-byte count needs room after the pad byte. With pos < B - 8 one block is enough, padLen
    // = B - pos; otherwise padding spills into a second block, padLen = 2B - pos, and the count
    // covers both blocks.
    if (pos < B - 8) {
        padLen = B - pos;
        count = ctx->blockCount + 1;
    } else {
        padLen = 2 * B - pos;
        count = ctx->blockCount + 2;
    }
    // Zeros fill the gap between the pad byte and the count, padLen - 1 - 8 bytes.
    std::memset(pad + 1, 0, padLen - 9);
    putBe64(pad + padLen - 8, count);
    // The pad ends exactly on a block boundary, so afterwards position is 0 and blockCount
    // includes the padding blocks.
    update(ctx, pad, padLen);

    uint64_t x[16];
    std::memcpy(x, ctx->chain, C * sizeof(uint64_t));
    // Output transform: P(chain) ^ chain, of which only the upper C/2 columns are kept.
    permute(x, C, false);
    uint8_t tail[64];
    for (unsigned j = 0; j < C / 2; ++j) {
        putBe64(tail + 8 * j, x[C / 2 + j] ^ ctx->chain[C / 2 + j]);
    }
    // The digest is the last outLen bytes of that half, e.g. C = 8 gives 32 bytes and a 224-bit
    // digest takes bytes 4..31.
    std::memcpy(out, tail + 4 * C - outLen, outLen);
    // Re-initialising with 8·outLen bits restores this size's start state for the next message.
    init(ctx, unsigned(8 * outLen));
}

void groestlSmallUpdate(GroestlSmallContext* ctx, const void* data, size_t len) { update(ctx, data, len); }
void groestlSmallClose(GroestlSmallContext* ctx, unsigned ub, unsigned n, void* out, size_t outLen)
{
    close(ctx, ub, n, out, outLen);
}
void groestlBigUpdate(GroestlBigContext* ctx, const void* data, size_t len) { update(ctx, data, len); }
void groestlBigClose(GroestlBigContext* ctx, unsigned ub, unsigned n, void* out, size_t outLen)
{
    close(ctx, ub, n, out, outLen);
}

} // namespace

void groestl224Init(GroestlSmallContext* ctx) { init(ctx, 224); }
void groestl224Update(GroestlSmallContext* ctx, const void* data, size_t len) { groestlSmallUpdate(ctx, data, len); }
void groestl224Close(GroestlSmallContext* ctx, void* out) { groestlSmallClose(ctx, 0, 0, out, 28); }
void groestl224CloseBits(GroestlSmallContext* ctx, unsigned ub, unsigned n, void* out) { groestlSmallClose(ctx, ub, n, out, 28); }

void groestl256Init(GroestlSmallContext* ctx) { init(ctx, 256); }
void groestl256Update(GroestlSmallContext* ctx, const void* data, size_t len) { groestlSmallUpdate(ctx, data, len); }
void groestl256Close(GroestlSmallContext* ctx, void* out) { groestlSmallClose(ctx, 0, 0, out, 32); }
void groestl256CloseBits(GroestlSmallContext* ctx, unsigned ub, unsigned n, void* out) { groestlSmallClose(ctx, ub, n, out, 32); }

void groestl384Init(GroestlBigContext* ctx) { init(ctx, 384); }
void groestl384Update(GroestlBigContext* ctx, const void* data, size_t len) { groestlBigUpdate(ctx, data, len); }
void groestl384Close(GroestlBigContext* ctx, void* out) { groestlBigClose(ctx, 0, 0, out, 48); }
void groestl384CloseBits(GroestlBigContext* ctx, unsigned ub, unsigned n, void* out) { groestlBigClose(ctx, ub, n, out, 48); }

void groestl512Init(GroestlBigContext* ctx) { init(ctx, 512); }
void groestl512Update(GroestlBigContext* ctx, const void* data, size_t len) { groestlBigUpdate(ctx, data, len); }
void groestl512Close(GroestlBigContext* ctx, void* out) { groestlBigClose(ctx, 0, 0, out, 64); }
void groestl512CloseBits(GroestlBigContext* ctx, unsigned ub, unsigned n, void* out) { groestlBigClose(ctx, ub, n, out, 64); }

} // namespace hashes
