/*
 * Hashes with ECHO on a 4×4 array of 128-bit words: the first 4 (small) or 8 (big) words carry the
 * chaining value and the rest carry one message block. update fills ctx->buffer, and for each full
 * block it raises the 128-bit bit counter by the block's bits and calls compress. compress runs
 * AES-based rounds keyed by a counter seeded from that total, then folds the words back into the
 * chain. close pads the final block with the digest size and total bit length, compresses, emits
 * the chain bytes and re-initialises for the same size.
 */
#include "corvex/hashes/echo.h"

#include "corvex/hashes/aes_tables.h"
#include "corvex/hashes/words.h"

#include <cstring>

namespace hashes {
namespace {

using namespace words;

// One 128-bit word as four little-endian 32-bit columns.
struct Word128 {
    uint32_t c[4];
};

// Table form of one AES round: output column c takes row r's byte from column c + r (mod 4), which
// is ShiftRows on little-endian columns; the round key is then XORed in.
void aesRound(Word128& w, const uint32_t* key)
{
    const auto& t = aes::kTables.round;
    Word128 r;
    for (int c = 0; c < 4; ++c) {
        r.c[c] = t[0][w.c[c] & 0xFF] ^ t[1][(w.c[(c + 1) & 3] >> 8) & 0xFF] ^ t[2][(w.c[(c + 2) & 3] >> 16) & 0xFF] ^
                 t[3][w.c[(c + 3) & 3] >> 24] ^ key[c];
    }
    w = r;
}

// Adds v to a 128-bit little-endian counter, carrying upward only while a word wraps, e.g. k[0] =
// 0xFFFFFFFF plus 1 gives k[0] = 0 and k[1] + 1. Stops as soon as no carry remains.
void addToCounter(uint32_t* k, uint32_t v)
{
    for (int i = 0; i < 4 && v != 0; ++i) {
        const uint32_t old = k[i];
        k[i] += v;
        v = k[i] < old ? 1 : 0;
    }
}

// MixColumns applied byte by byte across the four words of one column.
void mixWords(Word128& a, Word128& b, Word128& c, Word128& d)
{
    for (int col = 0; col < 4; ++col) {
        uint32_t na = 0, nb = 0, nc = 0, nd = 0;
        // Each byte lane is an independent AES column, and d is the doubled byte. So na = 2·x0 ^
        // 3·x1 ^ x2 ^ x3, and the other outputs rotate those coefficients.
        for (int sh = 0; sh < 32; sh += 8) {
            const uint8_t x0 = uint8_t(a.c[col] >> sh), x1 = uint8_t(b.c[col] >> sh);
            const uint8_t x2 = uint8_t(c.c[col] >> sh), x3 = uint8_t(d.c[col] >> sh);
            const uint8_t d0 = aes::xtime(x0), d1 = aes::xtime(x1), d2 = aes::xtime(x2), d3 = aes::xtime(x3);
            na |= uint32_t(uint8_t(d0 ^ d1 ^ x1 ^ x2 ^ x3)) << sh;
            nb |= uint32_t(uint8_t(x0 ^ d1 ^ d2 ^ x2 ^ x3)) << sh;
            nc |= uint32_t(uint8_t(x0 ^ x1 ^ d2 ^ d3 ^ x3)) << sh;
            nd |= uint32_t(uint8_t(d0 ^ x0 ^ x1 ^ x2 ^ d3)) << sh;
        }
        a.c[col] = na;
        b.c[col] = nb;
        c.c[col] = nc;
        d.c[col] = nd;
    }
}

// Rebuilds a 128-bit word from two chain halves, low 32 bits of each half first, to match
// Word128's column order.
Word128 fromChain(const uint64_t* half)
{
    return {{uint32_t(half[0]), uint32_t(half[0] >> 32), uint32_t(half[1]), uint32_t(half[1] >> 32)}};
}

// chainWords is 4 (small) or 8 (big); the message fills the other 16 - chainWords words.
template <typename Ctx>
void compress(Ctx* ctx, int chainWords, int rounds)
{
    Word128 w[16];
    Word128 initial[16];
    // Words below chainWords take the chain and the rest take 16 buffer bytes each: 12 words (192
    // bytes) for small, 8 words (128 bytes) for big.
    for (int i = 0; i < chainWords; ++i) {
        w[i] = fromChain(ctx->chain + 2 * i);
    }
    for (int i = chainWords; i < 16; ++i) {
        const uint8_t* p = ctx->buffer + 16 * (i - chainWords);
        w[i] = {{le32(p), le32(p + 4), le32(p + 8), le32(p + 12)}};
    }
    // Keeps the input words for the feed-forward at the end.
    std::memcpy(initial, w, sizeof(w));

    uint32_t k[4];
    // The key counter starts at the message bit total so far and rises by one per word per round,
    // so each of the 16 × rounds AES pairs gets a distinct key.
    std::memcpy(k, ctx->bitCount, sizeof(k));
    static const uint32_t kZero[4] = {0, 0, 0, 0};
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < 16; ++i) {
            aesRound(w[i], k);
            aesRound(w[i], kZero);
            addToCounter(k, 1);
        }
        Word128 shifted[16];
        for (int row = 0; row < 4; ++row) {
            for (int col = 0; col < 4; ++col) {
                // Word index is row + 4·col. Row `row` is rotated left by `row` columns, e.g. row
                // 1 of column 0 takes the word from column 1.
                shifted[row + 4 * col] = w[row + 4 * ((col + row) & 3)];
            }
        }
        // Each run of four consecutive indices is one column of words, mixed bytewise.
        for (int col = 0; col < 4; ++col) {
            mixWords(shifted[4 * col], shifted[4 * col + 1], shifted[4 * col + 2], shifted[4 * col + 3]);
        }
        std::memcpy(w, shifted, sizeof(w));
    }

    // Folds the 16 words into chainWords outputs. Output i XORs final ^ initial over every word j
    // ≡ i mod chainWords, e.g. small i = 1 uses words 1, 5, 9 and 13, so both chain and message
    // feed forward.
    for (int i = 0; i < chainWords; ++i) {
        Word128 d{};
        for (int j = i; j < 16; j += chainWords) {
            for (int c = 0; c < 4; ++c) {
                d.c[c] ^= w[j].c[c] ^ initial[j].c[c];
            }
        }
        ctx->chain[2 * i] = uint64_t(d.c[0]) | (uint64_t(d.c[1]) << 32);
        ctx->chain[2 * i + 1] = uint64_t(d.c[2]) | (uint64_t(d.c[3]) << 32);
    }
}

template <typename Ctx>
void init(Ctx* ctx, unsigned bits)
{
    // Every 128-bit chain word starts with the digest size in bits in its low half (e.g. 256) and
    // 0 in its high half.
    constexpr size_t kHalves = sizeof(ctx->chain) / sizeof(ctx->chain[0]);
    for (size_t i = 0; i < kHalves; i += 2) {
        ctx->chain[i] = bits;
        ctx->chain[i + 1] = 0;
    }
    ctx->position = 0;
    std::memset(ctx->bitCount, 0, sizeof(ctx->bitCount));
}

template <typename Ctx>
void update(Ctx* ctx, const void* data, size_t len, int chainWords, int rounds)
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
            // The counter rises before compress, so a block is keyed with a total that includes
            // its own bits.
            addToCounter(ctx->bitCount, uint32_t(8 * B));
            compress(ctx, chainWords, rounds);
            ctx->position = 0;
        }
    }
}

template <typename Ctx>
void close(Ctx* ctx, unsigned ub, unsigned n, void* out, size_t outWords, int chainWords, int rounds)
{
    constexpr size_t B = sizeof(ctx->buffer);
    const size_t pos = ctx->position;
    // Only the bits in the last block are added here; n counts the trailing partial byte's bits.
    const uint32_t bitLen = uint32_t(pos * 8 + n);
    addToCounter(ctx->bitCount, bitLen);
    // total is the full message length, taken before any counter reset.
    uint8_t total[16];
    for (int i = 0; i < 4; ++i) {
        putLe32(total + 4 * i, ctx->bitCount[i]);
    }
    // A final block that carries no message bits is compressed with a zero counter.
    if (bitLen == 0) {
        std::memset(ctx->bitCount, 0, sizeof(ctx->bitCount));
    }
    // Holds the top n bits of ub, then a 1 bit, then zeros; position is below B, so this byte
    // fits.
    ctx->buffer[pos] = uint8_t((ub & ~(0x7Fu >> n)) | (0x80u >> n));
    std::memset(ctx->buffer + pos + 1, 0, B - pos - 1);
    // The last 18 bytes hold 2 bytes of digest size and 16 of total length. If the pad byte falls
    // in that area, this block is compressed alone, and a fresh all-zero block with a zero counter
    // carries the trailer.
    if (pos >= B - 18) {
        compress(ctx, chainWords, rounds);
        std::memset(ctx->bitCount, 0, sizeof(ctx->bitCount));
        std::memset(ctx->buffer, 0, B);
    }
    const unsigned bits = unsigned(32 * outWords);
    // Digest size in bits, little-endian, e.g. 224 gives 0xE0, 0x00.
    ctx->buffer[B - 18] = uint8_t(bits);
    ctx->buffer[B - 17] = uint8_t(bits >> 8);
    std::memcpy(ctx->buffer + B - 16, total, 16);
    compress(ctx, chainWords, rounds);

    uint8_t digest[128];
    // The chain has at most 16 halves (128 bytes); only the first 4·outWords bytes are returned.
    for (int i = 0; i < 2 * chainWords; ++i) {
        putLe64(digest + 8 * i, ctx->chain[i]);
    }
    std::memcpy(out, digest, 4 * outWords);
    // Re-initialising with bits = 32·outWords restores this variant's start state.
    init(ctx, bits);
}

// Small uses 4 chain words and 8 rounds; big uses 8 chain words and 10 rounds.
void echoSmallUpdate(EchoSmallContext* ctx, const void* data, size_t len) { update(ctx, data, len, 4, 8); }
void echoSmallClose(EchoSmallContext* ctx, unsigned ub, unsigned n, void* out, size_t outWords)
{
    close(ctx, ub, n, out, outWords, 4, 8);
}
void echoBigUpdate(EchoBigContext* ctx, const void* data, size_t len) { update(ctx, data, len, 8, 10); }
void echoBigClose(EchoBigContext* ctx, unsigned ub, unsigned n, void* out, size_t outWords)
{
    close(ctx, ub, n, out, outWords, 8, 10);
}

} // namespace

void echo224Init(EchoSmallContext* ctx) { init(ctx, 224); }
void echo224Update(EchoSmallContext* ctx, const void* data, size_t len) { echoSmallUpdate(ctx, data, len); }
void echo224Close(EchoSmallContext* ctx, void* out) { echoSmallClose(ctx, 0, 0, out, 7); }
void echo224CloseBits(EchoSmallContext* ctx, unsigned ub, unsigned n, void* out) { echoSmallClose(ctx, ub, n, out, 7); }

void echo256Init(EchoSmallContext* ctx) { init(ctx, 256); }
void echo256Update(EchoSmallContext* ctx, const void* data, size_t len) { echoSmallUpdate(ctx, data, len); }
void echo256Close(EchoSmallContext* ctx, void* out) { echoSmallClose(ctx, 0, 0, out, 8); }
void echo256CloseBits(EchoSmallContext* ctx, unsigned ub, unsigned n, void* out) { echoSmallClose(ctx, ub, n, out, 8); }

void echo384Init(EchoBigContext* ctx) { init(ctx, 384); }
void echo384Update(EchoBigContext* ctx, const void* data, size_t len) { echoBigUpdate(ctx, data, len); }
void echo384Close(EchoBigContext* ctx, void* out) { echoBigClose(ctx, 0, 0, out, 12); }
void echo384CloseBits(EchoBigContext* ctx, unsigned ub, unsigned n, void* out) { echoBigClose(ctx, ub, n, out, 12); }

void echo512Init(EchoBigContext* ctx) { init(ctx, 512); }
void echo512Update(EchoBigContext* ctx, const void* data, size_t len) { echoBigUpdate(ctx, data, len); }
void echo512Close(EchoBigContext* ctx, void* out) { echoBigClose(ctx, 0, 0, out, 16); }
void echo512CloseBits(EchoBigContext* ctx, unsigned ub, unsigned n, void* out) { echoBigClose(ctx, ub, n, out, 16); }

} // namespace hashes
