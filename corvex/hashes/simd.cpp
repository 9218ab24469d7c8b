/*
 * Computes SIMD digests in a small form (4 lanes, 128 points, 64-byte blocks) and a big form (8
 * lanes, 256 points, 128-byte blocks). compress expands the block with a transform modulo 257 into
 * N values and XORs the block into the chain. It then runs 32 lane-parallel steps fed by packed
 * pairs of those values, followed by four steps fed by the saved chain. updateWith compresses and
 * counts each filled block. closeWith compresses the zero-filled tail as an ordinary block, then a
 * final block holding the bit length, whose transform adds different offsets.
 */
#include "corvex/hashes/simd.h"

#include <cstring>

namespace hashes {

namespace {

// Initial values: the compression (non-final) of the text "SIMD-N v1.1",
// zero-padded to a block, into a zero chaining value.
constexpr uint32_t kIv224[16] = {
    0x33586E9F, 0x12FFF033, 0xB2D9F64D, 0x6F8FEA53, 0xDE943106, 0x2742E439, 0x4FBAB5AC, 0x62B9FF96,
    0x22E7B0AF, 0xC862B3A8, 0x33E00CDC, 0x236B86A6, 0xF64AE77C, 0xFA373B76, 0x7DC1EE5B, 0x7FB29CE8,
};
constexpr uint32_t kIv256[16] = {
    0x4D567983, 0x07190BA9, 0x8474577B, 0x39D726E9, 0xAAF3D925, 0x3EE20B03, 0xAFD5E751, 0xC96006D3,
    0xC2C2BA14, 0x49B3BCB4, 0xF67CAF46, 0x668626C9, 0xE2EAA8D2, 0x1FF47833, 0xD0C661A5, 0x55693DE1,
};
constexpr uint32_t kIv384[32] = {
    0x8A36EEBC, 0x94A3BD90, 0xD1537B83, 0xB25B070B, 0xF463F1B5, 0xB6F81E20, 0x0055C339, 0xB4D144D1,
    0x7360CA61, 0x18361A03, 0x17DCB4B9, 0x3414C45A, 0xA699A9D2, 0xE39E9664, 0x468BFE77, 0x51D062F8,
    0xB9E3BFE8, 0x63BECE2A, 0x8FE506B9, 0xF8CC4AC2, 0x7AE11542, 0xB1AADDA1, 0x64B06794, 0x28D2F462,
    0xE64071EC, 0x1DEB91A8, 0x8AC8DB23, 0x3F782AB5, 0x039B5CB8, 0x71DDD962, 0xFADE2CEA, 0x1416DF71,
};
constexpr uint32_t kIv512[32] = {
    0x0BA16B95, 0x72F999AD, 0x9FECC2AE, 0xBA3264FC, 0x5E894929, 0x8E9F30E5, 0x2F1DAA37, 0xF0F2C558,
    0xAC506643, 0xA90635A5, 0xE25B878B, 0xAAB7878F, 0x88817F7A, 0x0A02892B, 0x559A7550, 0x598F657E,
    0x7EEF60A1, 0x6B70E3E8, 0x9C1714D1, 0xB958E2A8, 0xAB02675E, 0xED1C014F, 0xCD8D65BB, 0xFDB7A257,
    0x09254899, 0xD699C7BC, 0x9019B6DC, 0x2B9022E4, 0x8FA14956, 0x21BF9BD3, 0xB94D0943, 0x6FFDDC22,
};

// Powers of a generator modulo 257.
struct Powers
{
    // p[i] is the base raised to i, modulo 257, so every entry lies in 1..256.
    int16_t p[256];
};

constexpr Powers makePowers(int base)
{
    Powers pw{};
    int v = 1;
    for (int i = 0; i < 256; ++i) {
        pw.p[i] = int16_t(v);
        v = v * base % 257;
    }
    return pw;
}

constexpr Powers kPow41 = makePowers(41);    // order 256: the big width
static_assert(kPow41.p[2] == 139, "alpha of the small width: 139 = 41^2, order 128");

// Which message-word group each step takes.
constexpr int kStepGroup[32] = {4,  6,  0,  2,  7,  5,  3,  1,  15, 11, 12, 8,  9,  13, 10, 14,
                                17, 18, 23, 20, 22, 21, 16, 19, 30, 24, 25, 31, 27, 29, 28, 26};
// Round r gives step k the rotations kRot[r][k % 4] and kRot[r][(k + 1) % 4]: in round 0, step 3
// rotates by 27 and then by 3.
constexpr unsigned kRot[4][4] = {{3, 23, 17, 27}, {28, 19, 22, 7}, {29, 9, 15, 5}, {4, 13, 10, 25}};
constexpr unsigned kFeedRot[4][2] = {{4, 13}, {13, 10}, {10, 25}, {25, 4}};
// Lane XOR masks cycled per step, mod 3 for 4 lanes and mod 7 for 8; each is below the lane count,
// so j ^ perm stays a valid lane.
constexpr int kPermSmall[3] = {1, 2, 3};
constexpr int kPermBig[7] = {1, 6, 2, 3, 5, 7, 4};

inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t fnIf(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t fnMaj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }

// Offsets of the X^(N-1) term and, for a final block, of X^(N-1) + X^(N-3),
// at each point.
struct Offsets
{
    int16_t plain[256];
    int16_t final[256];
};

template <int N>
constexpr Offsets makeOffsets()
{
    Offsets o{};
    const Powers &pw = kPow41;
    constexpr int kStride = 256 / N;   // alpha = 41^kStride
    for (int i = 0; i < N; ++i) {
        // Point i is alpha^i = 41^(kStride·i), so X^(N-1) there is 41 raised to kStride·i·(N-1)
        // reduced mod 256, the order of 41. For N = 128 and i = 1 that is 41^254.
        const int hi = pw.p[(kStride * i * (N - 1)) % 256];
        o.plain[i] = int16_t(hi);
        o.final[i] = int16_t((hi + pw.p[(kStride * i * (N - 3)) % 256]) % 257);
    }
    return o;
}

constexpr Offsets kOffsets128 = makeOffsets<128>();
constexpr Offsets kOffsets256 = makeOffsets<256>();

inline int centered(int v)
{
    // Maps any int to its residue in -128..128: 200 becomes -57, and -5 stays -5.
    v %= 257;
    if (v < 0) {
        v += 257;
    }
    return v > 128 ? v - 257 : v;
}

// Plain form: evaluates the block polynomial (bytes as coefficients, plus
// X^(N-1) and, in a final block, X^(N-3)) at alpha^i for the N points one
// point at a time; values in -128..128.
template <int N>
void expandPlain(const uint8_t *block, bool final, int y[N])
{
    constexpr int kStride = 256 / N;
    const Offsets &off = N == 256 ? kOffsets256 : kOffsets128;
    for (int i = 0; i < N; ++i) {
        // Starts from the offset, then adds the N / 2 byte coefficients, since the upper half of
        // the polynomial is zero; e tracks k·kStride·i mod 256.
        int sum = final ? off.final[i] : off.plain[i];
        int e = 0;
        for (int k = 0; k < N / 2; ++k) {
            sum += block[k] * kPow41.p[e];
            e = (e + kStride * i) & 255;
        }
        y[i] = centered(sum);
    }
}

// Bit-reversal permutation of the N point indices.
struct BitReverse
{
    uint8_t index[256];
};

template <int N>
constexpr BitReverse makeBitReverse()
{
    BitReverse br{};
    for (int i = 0; i < N; ++i) {
        int r = 0;
        for (int n = N, x = i; n > 1; n >>= 1, x >>= 1) {
            r = (r << 1) | (x & 1);
        }
        br.index[i] = uint8_t(r);
    }
    return br;
}

constexpr BitReverse kBitReverse128 = makeBitReverse<128>();
constexpr BitReverse kBitReverse256 = makeBitReverse<256>();

// a * w modulo 257 for a, w in 0..256: 256 is -1, so fold the high byte.
inline int mulMod257(int a, int w)
{
    // Writes p as 256·hi + lo; since 256 is -1, this equals lo - hi, which lies in -256..255, so
    // one add of 257 suffices. For example, 256 · 256 gives lo 0 and hi 256, so the result is 1.
    const int p = a * w;
    const int r = (p & 0xff) - (p >> 8);
    return r < 0 ? r + 257 : r;
}

// Fast form: an iterative radix-2 transform modulo 257 over the N / 2 block
// bytes (the upper coefficients are zero), then the offsets.
template <int N>
void expandFast(const uint8_t *block, bool final, int y[N])
{
    constexpr int kStride = 256 / N;
    const uint8_t *rev = N == 256 ? kBitReverse256.index : kBitReverse128.index;
    int a[N];
    // First layer: the odd bit-reversed positions hold the zero upper coefficients.
    for (int i = 0; i < N; i += 2) {
        // In bit-reversed order an even i maps below N / 2 and an odd i maps above it, where the
        // coefficients are zero. So the size-2 butterfly leaves both outputs equal to the even
        // input, and only the first N / 2 block bytes are read.
        a[i] = a[i + 1] = block[rev[i]];
    }
    for (int len = 4; len <= N; len <<= 1) {
        const int half = len / 2;
        // A len-point layer needs a primitive len-th root, 41^(kStride·N/len). For N = 128 and len
        // = 4 the step is 64, giving twiddles 41^0 and 41^64.
        const int step = kStride * (N / len);   // twiddle exponent step, in powers of 41
        for (int start = 0; start < N; start += len) {
            for (int j = 0; j < half; ++j) {
                const int t = mulMod257(a[start + j + half], kPow41.p[(step * j) & 255]);
                const int u = a[start + j];
                a[start + j] = u + t >= 257 ? u + t - 257 : u + t;
                a[start + j + half] = u - t < 0 ? u - t + 257 : u - t;
            }
        }
    }
    const Offsets &off = N == 256 ? kOffsets256 : kOffsets128;
    const int16_t *o = final ? off.final : off.plain;
    for (int i = 0; i < N; ++i) {
        // Value and offset are both below 257, so one subtraction reduces the sum, which is then
        // centered to -128..128 as in the plain form.
        int v = a[i] + o[i];
        v = v >= 257 ? v - 257 : v;
        y[i] = v > 128 ? v - 257 : v;
    }
}

// Message word of lane j in group g (W lanes, N points).
template <int W, int N>
uint32_t messageWord(const int y[N], int g, int j)
{
    int first, second, mult;
    // Each lane reads a pair of transform values. For W = 4, N = 128: g = 0, j = 0 reads y[0] and
    // y[1]; g = 16, j = 0 reads y[0] and y[64]; g = 24, j = 0 reads y[1] and y[65].
    const int base = 2 * W * g + 2 * j;
    if (g < 16) {
        first = y[base];
        second = y[base + 1];
        mult = 185;
    } else if (g < 24) {
        first = y[base - N];
        second = y[base - N / 2];
        mult = 233;
    } else {
        first = y[base - (3 * N / 2 - 1)];
        second = y[base - (N - 1)];
        mult = 233;
    }
    // Both products are scaled by 185 or 233 and cut to 16 bits, the first in the low half: first
    // = -1 with 185 gives 0xFF47.
    return uint32_t(uint16_t(first * mult)) + (uint32_t(second * mult) << 16);
}

// One step on all W lanes: message words w, Boolean function maj or if,
// rotations r and s, permutation constant c.
template <int W>
void step(uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d, const uint32_t w[W], bool maj, unsigned r,
          unsigned s, int perm)
{
    uint32_t ta[W];
    // ta is filled for every lane before any lane changes, because lane j adds ta[j ^ perm] from
    // another lane.
    for (int j = 0; j < W; ++j) {
        ta[j] = rotl(a[j], r);
    }
    for (int j = 0; j < W; ++j) {
        const uint32_t f = maj ? fnMaj(a[j], b[j], c[j]) : fnIf(a[j], b[j], c[j]);
        // New A is the rotated sum of D, the message word and the Boolean function, plus the
        // partner lane's rotated old A. D, C and B then shift down, with B taking this lane's
        // rotated A.
        const uint32_t na = rotl(d[j] + w[j] + f, s) + ta[j ^ perm];
        d[j] = c[j];
        c[j] = b[j];
        b[j] = ta[j];
        a[j] = na;
    }
}

template <int W>
int permFor(int i)
{
    return W == 4 ? kPermSmall[i % 3] : kPermBig[i % 7];
}

// The compression function: W lanes, N points, block of 4W words.
template <int W, int N>
void compress(uint32_t chain[4 * W], const uint8_t *block, bool final)
{
    int y[N];
    expandFast<N>(block, final, y);
    uint32_t saved[4 * W];
    memcpy(saved, chain, sizeof(saved));
    // XORs the block's 4W little-endian words into the chain, which covers the block exactly: 16
    // words of 64 bytes or 32 words of 128.
    for (int i = 0; i < 4 * W; ++i) {
        const uint8_t *p = block + 4 * i;
        chain[i] ^= uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
    // Rows A, B, C and D are W words each and point into chain, so the steps update it in place.
    uint32_t *a = chain, *b = chain + W, *c = chain + 2 * W, *d = chain + 3 * W;
    for (int i = 0; i < 32; ++i) {
        const int round = i / 8, k = i % 8;
        uint32_t w[W];
        for (int j = 0; j < W; ++j) {
            w[j] = messageWord<W, N>(y, kStepGroup[i], j);
        }
        // Steps 0..3 of each eight-step round use IF, and steps 4..7 use MAJ.
        step<W>(a, b, c, d, w, k >= 4, kRot[round][k % 4], kRot[round][(k + 1) % 4], permFor<W>(i));
    }
    for (int f = 0; f < 4; ++f) {
        // The saved rows serve as message words with IF, continuing the permutation cycle at steps
        // 32..35.
        step<W>(a, b, c, d, saved + f * W, false, kFeedRot[f][0], kFeedRot[f][1], permFor<W>(32 + f));
    }
}

template <typename Context, int W, int N>
void updateWith(Context *ctx, const void *data, size_t len)
{
    constexpr size_t kBlock = N / 2;
    const auto *in = static_cast<const uint8_t *>(data);
    while (len > 0) {
        size_t take = kBlock - ctx->position;
        if (take > len) {
            take = len;
        }
        memcpy(ctx->buffer + ctx->position, in, take);
        ctx->position += take;
        in += take;
        len -= take;
        if (ctx->position == kBlock) {
            compress<W, N>(ctx->chain, ctx->buffer, false);
            ctx->position = 0;
            if (++ctx->blockCountLow == 0) {
                ++ctx->blockCountHigh;
            }
        }
    }
}

template <typename Context, int W, int N>
void closeWith(Context *ctx, unsigned ub, unsigned n, void *out, unsigned words)
{
    constexpr size_t kBlock = N / 2;
    // Only a non-empty tail is compressed; an empty one goes straight to the length block.
    if (ctx->position > 0 || n > 0) {
        memset(ctx->buffer + ctx->position, 0, kBlock - ctx->position);
        // Keeps the top n bits of ub with no padding bit: n = 3 and ub = 0xFF write 0xE0. With n =
        // 0 the mask's low byte is zero, so the byte stays 0.
        ctx->buffer[ctx->position] = uint8_t(ub & (0xFFu << (8 - n)));
        compress<W, N>(ctx->chain, ctx->buffer, false);
    }
    const uint64_t blocks = (uint64_t(ctx->blockCountHigh) << 32) | ctx->blockCountLow;
    // Counts bits as full blocks plus the tail, which is not added to the block count. For
    // example, 100 bytes in the small form are 1 block at position 36, so 512 + 288 = 800.
    const uint64_t bits = blocks * (8 * kBlock) + 8 * ctx->position + n;
    memset(ctx->buffer, 0, kBlock);
    for (int i = 0; i < 8; ++i) {
        // The final block holds only this 64-bit length, little-endian in bytes 0..7, and is
        // compressed with final = true.
        ctx->buffer[i] = uint8_t(bits >> (8 * i));
    }
    compress<W, N>(ctx->chain, ctx->buffer, true);
    auto *o = static_cast<uint8_t *>(out);
    for (unsigned i = 0; i < words; ++i) {
        const uint32_t v = ctx->chain[i];
        o[4 * i] = uint8_t(v);
        o[4 * i + 1] = uint8_t(v >> 8);
        o[4 * i + 2] = uint8_t(v >> 16);
        o[4 * i + 3] = uint8_t(v >> 24);
    }
}

template <typename Context, size_t Words>
void initWith(Context *ctx, const uint32_t (&iv)[Words])
{
    memcpy(ctx->chain, iv, sizeof(iv));
    ctx->blockCountLow = 0;
    ctx->blockCountHigh = 0;
    ctx->position = 0;
}

} // namespace

// Both forms take the same arguments; compress only calls the fast one.
void simdExpandSmall(const uint8_t block[64], bool final, int y[128]) { expandFast<128>(block, final, y); }
void simdExpandSmallPlain(const uint8_t block[64], bool final, int y[128]) { expandPlain<128>(block, final, y); }
void simdExpandBig(const uint8_t block[128], bool final, int y[256]) { expandFast<256>(block, final, y); }
void simdExpandBigPlain(const uint8_t block[128], bool final, int y[256]) { expandPlain<256>(block, final, y); }

void simdSmallCompress(SimdSmallContext *ctx, bool final) { compress<4, 128>(ctx->chain, ctx->buffer, final); }
void simdBigCompress(SimdBigContext *ctx, bool final) { compress<8, 256>(ctx->chain, ctx->buffer, final); }

void simdSmallUpdate(SimdSmallContext *ctx, const void *data, size_t len)
{
    updateWith<SimdSmallContext, 4, 128>(ctx, data, len);
}

void simdBigUpdate(SimdBigContext *ctx, const void *data, size_t len)
{
    updateWith<SimdBigContext, 8, 256>(ctx, data, len);
}

void simdSmallClose(SimdSmallContext *ctx, unsigned ub, unsigned n, void *out, unsigned words)
{
    closeWith<SimdSmallContext, 4, 128>(ctx, ub, n, out, words);
}

void simdBigClose(SimdBigContext *ctx, unsigned ub, unsigned n, void *out, unsigned words)
{
    closeWith<SimdBigContext, 8, 256>(ctx, ub, n, out, words);
}

void simd224Init(SimdSmallContext *ctx) { initWith(ctx, kIv224); }
void simd224Update(SimdSmallContext *ctx, const void *data, size_t len) { simdSmallUpdate(ctx, data, len); }
void simd224Close(SimdSmallContext *ctx, void *out) { simd224CloseBits(ctx, 0, 0, out); }

void simd224CloseBits(SimdSmallContext *ctx, unsigned ub, unsigned n, void *out)
{
    // The shared close does not reset the chain or counters, so CloseBits re-initialises for the
    // next message; 224 bits are 7 of the 16 chain words.
    simdSmallClose(ctx, ub, n, out, 7);
    simd224Init(ctx);
}

void simd256Init(SimdSmallContext *ctx) { initWith(ctx, kIv256); }
void simd256Update(SimdSmallContext *ctx, const void *data, size_t len) { simdSmallUpdate(ctx, data, len); }
void simd256Close(SimdSmallContext *ctx, void *out) { simd256CloseBits(ctx, 0, 0, out); }

void simd256CloseBits(SimdSmallContext *ctx, unsigned ub, unsigned n, void *out)
{
    simdSmallClose(ctx, ub, n, out, 8);
    simd256Init(ctx);
}

void simd384Init(SimdBigContext *ctx) { initWith(ctx, kIv384); }
void simd384Update(SimdBigContext *ctx, const void *data, size_t len) { simdBigUpdate(ctx, data, len); }
void simd384Close(SimdBigContext *ctx, void *out) { simd384CloseBits(ctx, 0, 0, out); }

void simd384CloseBits(SimdBigContext *ctx, unsigned ub, unsigned n, void *out)
{
    simdBigClose(ctx, ub, n, out, 12);
    simd384Init(ctx);
}

void simd512Init(SimdBigContext *ctx) { initWith(ctx, kIv512); }
void simd512Update(SimdBigContext *ctx, const void *data, size_t len) { simdBigUpdate(ctx, data, len); }
void simd512Close(SimdBigContext *ctx, void *out) { simd512CloseBits(ctx, 0, 0, out); }

void simd512CloseBits(SimdBigContext *ctx, unsigned ub, unsigned n, void *out)
{
    simdBigClose(ctx, ub, n, out, 16);
    simd512Init(ctx);
}

} // namespace hashes
