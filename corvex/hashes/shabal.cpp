/*
 * Computes Shabal digests from a context that holds A, B, C, the 64-bit block counter W and a
 * partly filled 64-byte buffer. shabalInit loads one of three precomputed starting states and sets
 * W to 1. shabalUpdate copies the chaining values into a local State, runs messageRound on each
 * filled block and writes A, B, C and W back once at the end. shabalClose pads the tail and runs
 * the last block through four permutations on a local State that it never writes back, so only the
 * buffer changes. The 256 and 512 wrappers fix the output word count.
 */
#include "corvex/hashes/shabal.h"

#include <cstring>

namespace hashes {

namespace {

// One output size's starting A, B and C, which shabalInit copies into the context.
struct InitialValue
{
    uint32_t a[12];
    uint32_t b[16];
    uint32_t c[16];
};

// What two message rounds on the prefix blocks l, l + 1, ..., l + 31 give
// from A = B = C = 0 and W = -1, for the output size l.
constexpr InitialValue kIv256 = {
    {0x52f84552, 0xe54b7999, 0x2d8ee3ec, 0xb9645191, 0xe0078b86, 0xbb7c44c9, 0xd2b5c1ca, 0xb0d2eb8c,
     0x14ce5a45, 0x22af50dc, 0xeffdbc6b, 0xeb21b74a},
    {0xb555c6ee, 0x3e710596, 0xa72a652f, 0x9301515f, 0xda28c1fa, 0x696fd868, 0x9cb6bf72, 0x0afe4002,
     0xa6e03615, 0x5138c1d4, 0xbe216306, 0xb38b8890, 0x3ea8b96b, 0x3299ace4, 0x30924dd4, 0x55cb34a5},
    {0xb405f031, 0xc4233eba, 0xb3733979, 0xc0dd9d55, 0xc51c28ae, 0xa327b8e1, 0x56c56167, 0xed614433,
     0x88b59d60, 0x60e2ceba, 0x758b4b8b, 0x83e82a7f, 0xbc968828, 0xe6e00bf7, 0xba839e55, 0x9b491c60},
};
constexpr InitialValue kIv384 = {
    {0xc8fca331, 0xe55c504e, 0x003ebf26, 0xbb6b8d83, 0x7b0448c1, 0x41b82789, 0x0a7c9601, 0x8d659cff,
     0xb6e2673e, 0xca54c77b, 0x1460fd7e, 0x3fcb8f2d},
    {0x527291fc, 0x2a16455f, 0x78e627e5, 0x944f169f, 0x1ca6f016, 0xa854ea25, 0x8db98abe, 0xf2c62641,
     0x30117dcb, 0xcf5c4309, 0x93711a25, 0xf9f671b8, 0xb01d2116, 0x333f4b89, 0xb285d165, 0x86829b36},
    {0xf764b11a, 0x76172146, 0xcef6934d, 0xc6d28399, 0xfe095f61, 0x5e6018b4, 0x5048ecf5, 0x51353261,
     0x6e6e36dc, 0x63130dad, 0xa9c69bd6, 0x1e90ea0c, 0x7c35073b, 0x28d95e6d, 0xaa340e0d, 0xcb3dee70},
};
constexpr InitialValue kIv512 = {
    {0x20728dfd, 0x46c0bd53, 0xe782b699, 0x55304632, 0x71b4ef90, 0x0ea9e82c, 0xdbb930f1, 0xfad06b8b,
     0xbe0cae40, 0x8bd14410, 0x76d2adac, 0x28acab7f},
    {0xc1099cb7, 0x07b385f3, 0xe7442c26, 0xcc8ad640, 0xeb6f56c7, 0x1ea81aa9, 0x73b9d314, 0x1de85d08,
     0x48910a5a, 0x893b22db, 0xc5a0df44, 0xbbc4324e, 0x72d2f240, 0x75941d99, 0x6d8bde82, 0xa1a7502b},
    {0xd9bf68d1, 0x58bad750, 0x56028cb2, 0x8134f359, 0xb5d469d8, 0x941a8cc2, 0x418b2a6e, 0x04052780,
     0x7f07d787, 0x5194358f, 0x3c60d665, 0xbe97d79a, 0x950c3434, 0xaed9a06d, 0x2537dc8d, 0x7cdb5969},
};

// Callers pass n of 1, 15 or 17; n = 0 would shift by 32, which C++ leaves undefined.
inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t loadLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The working copy of the state that Update and Close run on.
struct State
{
    uint32_t a[12];
    uint32_t b[16];
    uint32_t c[16];
    uint32_t wLow;
    uint32_t wHigh;
};

// One step of the keyed permutation: j-th pass, message word i, A index k.
#define SHABAL_STEP(k, i)                                                                          \
    do {                                                                                           \
        a[k] = (3 * (a[k] ^ (5 * rotl(a[((k) + 11) % 12], 15)) ^ c[(24 - (i)) % 16]))             \
               ^ b[((i) + 13) % 16] ^ (b[((i) + 9) % 16] & ~b[((i) + 6) % 16]) ^ m[i];             \
        b[i] = ~(rotl(b[i], 1) ^ a[k]);                                                            \
    } while (0)

// Runs sixteen steps over message words 0..15, with the A index starting at 16j mod 12. Pass 0
// starts at A[0], pass 1 at A[4] (16 mod 12) and pass 2 at A[8], so the 48 steps visit each A word
// four times.
#define SHABAL_PASS(j)                                                                   \
    SHABAL_STEP((16 * (j) + 0) % 12, 0); SHABAL_STEP((16 * (j) + 1) % 12, 1);             \
    SHABAL_STEP((16 * (j) + 2) % 12, 2); SHABAL_STEP((16 * (j) + 3) % 12, 3);             \
    SHABAL_STEP((16 * (j) + 4) % 12, 4); SHABAL_STEP((16 * (j) + 5) % 12, 5);             \
    SHABAL_STEP((16 * (j) + 6) % 12, 6); SHABAL_STEP((16 * (j) + 7) % 12, 7);             \
    SHABAL_STEP((16 * (j) + 8) % 12, 8); SHABAL_STEP((16 * (j) + 9) % 12, 9);             \
    SHABAL_STEP((16 * (j) + 10) % 12, 10); SHABAL_STEP((16 * (j) + 11) % 12, 11);         \
    SHABAL_STEP((16 * (j) + 12) % 12, 12); SHABAL_STEP((16 * (j) + 13) % 12, 13);         \
    SHABAL_STEP((16 * (j) + 14) % 12, 14); SHABAL_STEP((16 * (j) + 15) % 12, 15)

// The keyed permutation P on A and B, keyed by M and C.
void permute(State &s, const uint32_t m[16])
{
    // The local names a, b and c are what the step macros expect; C is const because the
    // permutation only reads it.
    uint32_t *a = s.a;
    uint32_t *b = s.b;
    const uint32_t *c = s.c;
    for (int i = 0; i < 16; ++i) {
        b[i] = rotl(b[i], 17);
    }
    SHABAL_PASS(0);
    SHABAL_PASS(1);
    SHABAL_PASS(2);
    // Adds C into A 36 times, three times into each A word: j = 0 gives A[11] += C[6], j = 1 gives
    // A[10] += C[5] and j = 11 gives A[0] += C[11]. The +36 and +48 keep the operands of %
    // non-negative.
    for (int j = 0; j < 36; ++j) {
        a[(11 - j + 36) % 12] += c[(6 - j + 48) % 16];
    }
}

#undef SHABAL_PASS
#undef SHABAL_STEP

inline void readBlock(const uint8_t *block, uint32_t m[16])
{
    for (int i = 0; i < 16; ++i) {
        m[i] = loadLe32(block + 4 * i);
    }
}

inline void swapBC(State &s)
{
    uint32_t t[16];
    memcpy(t, s.b, sizeof(t));
    memcpy(s.b, s.c, sizeof(t));
    memcpy(s.c, t, sizeof(t));
}

inline void xorCounter(State &s)
{
    s.a[0] ^= s.wLow;
    s.a[1] ^= s.wHigh;
}

// Processes one block: adds M to B, XORs W into A, permutes, subtracts M from C, swaps B and C,
// then increments W with carry into wHigh, so the next block sees W + 1.
void messageRound(State &s, const uint8_t *block)
{
    uint32_t m[16];
    readBlock(block, m);
    for (int i = 0; i < 16; ++i) {
        s.b[i] += m[i];
    }
    xorCounter(s);
    permute(s, m);
    for (int i = 0; i < 16; ++i) {
        s.c[i] -= m[i];
    }
    swapBC(s);
    if (++s.wLow == 0) {
        ++s.wHigh;
    }
}

// Copies the chaining values out so Update can work on locals and Close can run without changing
// A, B, C or W in the context.
State load(const ShabalContext *ctx)
{
    State s;
    memcpy(s.a, ctx->a, sizeof(s.a));
    memcpy(s.b, ctx->b, sizeof(s.b));
    memcpy(s.c, ctx->c, sizeof(s.c));
    s.wLow = ctx->wLow;
    s.wHigh = ctx->wHigh;
    return s;
}

} // namespace

// An unsupported size returns before any write; otherwise W starts at 1 and the buffer is marked
// empty without being cleared.
void shabalInit(ShabalContext *ctx, unsigned bits)
{
    const InitialValue *iv = bits == 256 ? &kIv256 : bits == 384 ? &kIv384 : bits == 512 ? &kIv512 : nullptr;
    if (iv == nullptr) {
        return;
    }
    memcpy(ctx->a, iv->a, sizeof(ctx->a));
    memcpy(ctx->b, iv->b, sizeof(ctx->b));
    memcpy(ctx->c, iv->c, sizeof(ctx->c));
    ctx->wHigh = 0;
    ctx->wLow = 1;
    ctx->position = 0;
}

void shabalUpdate(ShabalContext *ctx, const void *data, size_t len)
{
    const auto *in = static_cast<const uint8_t *>(data);
    if (len == 0) {
        return;
    }
    // Fast path when the data does not complete the block: with position 10, len 53 is only
    // buffered, while len 54 fills the buffer to 64 and goes through the loop.
    if (len < 64 - ctx->position) {
        memcpy(ctx->buffer + ctx->position, in, len);
        ctx->position += len;
        return;
    }
    State s = load(ctx);
    while (len > 0) {
        size_t take = 64 - ctx->position;
        if (take > len) {
            take = len;
        }
        memcpy(ctx->buffer + ctx->position, in, take);
        ctx->position += take;
        in += take;
        len -= take;
        if (ctx->position == 64) {
            messageRound(s, ctx->buffer);
            ctx->position = 0;
        }
    }
    memcpy(ctx->a, s.a, sizeof(s.a));
    memcpy(ctx->b, s.b, sizeof(s.b));
    memcpy(ctx->c, s.c, sizeof(s.c));
    ctx->wLow = s.wLow;
    ctx->wHigh = s.wHigh;
}

void shabalClose(ShabalContext *ctx, unsigned ub, unsigned n, void *out, unsigned words)
{
    // Word counts other than 8, 12 or 16 return without touching the buffer or the output.
    if (words != 8 && words != 12 && words != 16) {
        return;
    }
    const size_t pos = ctx->position;
    // Keeps the top n bits of ub and sets the bit just below them. For n = 3 and ub = 0xA0 this
    // gives 0xA0 & ~0x0F | 0x10 = 0xB0; with n = 0 the byte is always 0x80.
    ctx->buffer[pos] = uint8_t((ub & ~(0x7Fu >> n)) | (0x80u >> n));
    // Position is at most 63, so 63 - pos never underflows.
    memset(ctx->buffer + pos + 1, 0, 63 - pos);
    uint32_t m[16];
    readBlock(ctx->buffer, m);
    State s = load(ctx);
    // Opens the same way as messageRound, but here W is not incremented and C never has M
    // subtracted.
    for (int i = 0; i < 16; ++i) {
        s.b[i] += m[i];
    }
    xorCounter(s);
    permute(s, m);
    // Three more permutations keyed by the same M, each after swapping B and C and XORing the
    // unchanged W into A again.
    for (int round = 0; round < 3; ++round) {
        swapBC(s);
        xorCounter(s);
        permute(s, m);
    }
    auto *o = static_cast<uint8_t *>(out);
    // Emits the last words of B in little-endian order; for 8 words that is B[8..15].
    for (unsigned i = 0; i < words; ++i) {
        const uint32_t v = s.b[16 - words + i];
        o[4 * i] = uint8_t(v);
        o[4 * i + 1] = uint8_t(v >> 8);
        o[4 * i + 2] = uint8_t(v >> 16);
        o[4 * i + 3] = uint8_t(v >> 24);
    }
}

// The 256-bit sizes output 8 words (32 bytes); Close passes n = 0 for byte-aligned messages.
void shabal256Init(ShabalContext *ctx) { shabalInit(ctx, 256); }
void shabal256Update(ShabalContext *ctx, const void *data, size_t len) { shabalUpdate(ctx, data, len); }
void shabal256Close(ShabalContext *ctx, void *out) { shabalClose(ctx, 0, 0, out, 8); }
void shabal256CloseBits(ShabalContext *ctx, unsigned ub, unsigned n, void *out) { shabalClose(ctx, ub, n, out, 8); }

void shabal512Init(ShabalContext *ctx) { shabalInit(ctx, 512); }
void shabal512Update(ShabalContext *ctx, const void *data, size_t len) { shabalUpdate(ctx, data, len); }
void shabal512Close(ShabalContext *ctx, void *out) { shabalClose(ctx, 0, 0, out, 16); }
void shabal512CloseBits(ShabalContext *ctx, unsigned ub, unsigned n, void *out) { shabalClose(ctx, ub, n, out, 16); }

} // namespace hashes
