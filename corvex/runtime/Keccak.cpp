/*
 * Implements the Keccak-f[1600] permutation and two sponges on it: keccakHash, a one-shot
 * pre-standard Keccak, and an incremental SHA-3 context that can switch to the Keccak padding.
 * Permutations and bulk block absorbs go through forms(), which picks once per process an AVX-512,
 * BMI or portable pair of functions; the BMI and portable ones are the same inlined code compiled
 * for different targets. Between sha3Absorb calls the context carries a partial lane in saved and
 * its fill position in byteIndex and wordIndex. Calls must therefore run in this order: begin, an
 * optional padding switch, any number of absorbs, then one finish.
 */
#include "corvex/runtime/Keccak.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

// The digest is copied straight out of the lane array and input is loaded with memcpy, so the byte
// order of lanes is the host's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "lanes are stored little-endian");

namespace corvex {

const uint64_t kKeccakRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

namespace {


// n must be 1..63, because n == 0 would shift right by 64, which is undefined; the callers leave
// lanes with a zero offset unrotated.
inline uint64_t rotl(uint64_t v, unsigned n)
{
    return (v << n) | (v >> (64 - n));
}

// memcpy allows unaligned input without breaking aliasing rules, so input blocks need not be
// 8-byte aligned.
inline uint64_t load64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// XORs rate bytes into the state, two lanes (16 bytes) per step.
inline void xorBlock(uint64_t st[25], const uint8_t *in, size_t rate)
{
    // A rate that is not a multiple of 8 ends in a partial lane. For example, rate 198 gives 24
    // whole lanes (12 pairs), then 6 bytes XORed into st[24], lowest byte first.
    const size_t lanes = rate / 8;
    size_t i = 0;
    for (; i + 2 <= lanes; i += 2) {
        st[i] ^= load64(in + 8 * i);
        st[i + 1] ^= load64(in + 8 * i + 8);
    }
    if (i < lanes) {
        st[i] ^= load64(in + 8 * i);
        ++i;
    }
    for (size_t b = 0; b < rate % 8; ++b) {
        st[i] ^= static_cast<uint64_t>(in[8 * i + b]) << (8 * b);
    }
}

// The unrolled permutation; compiled once plainly and once for processors with BMI1/BMI2
// (and-not and rotate without flags), which gives the rounds fewer instructions.
inline __attribute__((always_inline)) void permute(uint64_t st[25], int rounds)
{
    // More than 24 would read past the round constants.
    if (rounds > 24) {
        rounds = 24;
    }
    // The lanes are copied to locals so the compiler can keep the state in registers for all
    // rounds and write it back once.
    uint64_t a00 = st[0], a01 = st[1], a02 = st[2], a03 = st[3], a04 = st[4];
    uint64_t a05 = st[5], a06 = st[6], a07 = st[7], a08 = st[8], a09 = st[9];
    uint64_t a10 = st[10], a11 = st[11], a12 = st[12], a13 = st[13], a14 = st[14];
    uint64_t a15 = st[15], a16 = st[16], a17 = st[17], a18 = st[18], a19 = st[19];
    uint64_t a20 = st[20], a21 = st[21], a22 = st[22], a23 = st[23], a24 = st[24];

    for (int round = 0; round < rounds; ++round) {
        // Theta: c holds the column parities, and each d combines a column's two neighbours, one
        // of them rotated by 1.
        const uint64_t c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20;
        const uint64_t c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21;
        const uint64_t c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22;
        const uint64_t c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23;
        const uint64_t c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
        const uint64_t d0 = c4 ^ rotl(c1, 1);
        const uint64_t d1 = c0 ^ rotl(c2, 1);
        const uint64_t d2 = c1 ^ rotl(c3, 1);
        const uint64_t d3 = c2 ^ rotl(c4, 1);
        const uint64_t d4 = c3 ^ rotl(c0, 1);
        // Rho and pi together: each bNN is a lane rotated by its fixed offset and renamed to its
        // new position. Lane 0 has offset 0, so it is not rotated.
        const uint64_t b00 = (a00 ^ d0);
        const uint64_t b10 = rotl(a01 ^ d1, 1);
        const uint64_t b20 = rotl(a02 ^ d2, 62);
        const uint64_t b05 = rotl(a03 ^ d3, 28);
        const uint64_t b15 = rotl(a04 ^ d4, 27);
        const uint64_t b16 = rotl(a05 ^ d0, 36);
        const uint64_t b01 = rotl(a06 ^ d1, 44);
        const uint64_t b11 = rotl(a07 ^ d2, 6);
        const uint64_t b21 = rotl(a08 ^ d3, 55);
        const uint64_t b06 = rotl(a09 ^ d4, 20);
        const uint64_t b07 = rotl(a10 ^ d0, 3);
        const uint64_t b17 = rotl(a11 ^ d1, 10);
        const uint64_t b02 = rotl(a12 ^ d2, 43);
        const uint64_t b12 = rotl(a13 ^ d3, 25);
        const uint64_t b22 = rotl(a14 ^ d4, 39);
        const uint64_t b23 = rotl(a15 ^ d0, 41);
        const uint64_t b08 = rotl(a16 ^ d1, 45);
        const uint64_t b18 = rotl(a17 ^ d2, 15);
        const uint64_t b03 = rotl(a18 ^ d3, 21);
        const uint64_t b13 = rotl(a19 ^ d4, 8);
        const uint64_t b14 = rotl(a20 ^ d0, 18);
        const uint64_t b24 = rotl(a21 ^ d1, 2);
        const uint64_t b09 = rotl(a22 ^ d2, 61);
        const uint64_t b19 = rotl(a23 ^ d3, 56);
        const uint64_t b04 = rotl(a24 ^ d4, 14);
        // Chi, one row of five at a time, then iota XORs this round's constant into lane 0.
        a00 = b00 ^ (~b01 & b02);
        a01 = b01 ^ (~b02 & b03);
        a02 = b02 ^ (~b03 & b04);
        a03 = b03 ^ (~b04 & b00);
        a04 = b04 ^ (~b00 & b01);
        a05 = b05 ^ (~b06 & b07);
        a06 = b06 ^ (~b07 & b08);
        a07 = b07 ^ (~b08 & b09);
        a08 = b08 ^ (~b09 & b05);
        a09 = b09 ^ (~b05 & b06);
        a10 = b10 ^ (~b11 & b12);
        a11 = b11 ^ (~b12 & b13);
        a12 = b12 ^ (~b13 & b14);
        a13 = b13 ^ (~b14 & b10);
        a14 = b14 ^ (~b10 & b11);
        a15 = b15 ^ (~b16 & b17);
        a16 = b16 ^ (~b17 & b18);
        a17 = b17 ^ (~b18 & b19);
        a18 = b18 ^ (~b19 & b15);
        a19 = b19 ^ (~b15 & b16);
        a20 = b20 ^ (~b21 & b22);
        a21 = b21 ^ (~b22 & b23);
        a22 = b22 ^ (~b23 & b24);
        a23 = b23 ^ (~b24 & b20);
        a24 = b24 ^ (~b20 & b21);
        a00 ^= kKeccakRoundConstants[round];
    }

    st[0] = a00;  st[1] = a01;  st[2] = a02;  st[3] = a03;  st[4] = a04;
    st[5] = a05;  st[6] = a06;  st[7] = a07;  st[8] = a08;  st[9] = a09;
    st[10] = a10; st[11] = a11; st[12] = a12; st[13] = a13; st[14] = a14;
    st[15] = a15; st[16] = a16; st[17] = a17; st[18] = a18; st[19] = a19;
    st[20] = a20; st[21] = a21; st[22] = a22; st[23] = a23; st[24] = a24;
}

// Rate-sized blocks XORed in and permuted, the state held in locals between blocks.
inline __attribute__((always_inline)) void absorb(uint64_t st[25], const uint8_t *in, size_t blocks, size_t rate)
{
    // Each block gets the full 24 rounds before the next one is XORed in.
    for (; blocks > 0; --blocks, in += rate) {
        xorBlock(st, in, rate);
        permute(st, 24);
    }
}

void permutePortable(uint64_t st[25], int rounds)
{
    permute(st, rounds);
}

void absorbPortable(uint64_t st[25], const uint8_t *in, size_t blocks, size_t rate)
{
    absorb(st, in, blocks, rate);
}

#if defined(__x86_64__)
// Same body as permutePortable, but the target attribute lets the compiler use BMI instructions in
// the inlined rounds, so it may only run where hasBmi() holds.
__attribute__((target("bmi,bmi2"))) void permuteBmi(uint64_t st[25], int rounds)
{
    permute(st, rounds);
}

__attribute__((target("bmi,bmi2"))) void absorbBmi(uint64_t st[25], const uint8_t *in, size_t blocks, size_t rate)
{
    absorb(st, in, blocks, rate);
}

// The AVX-512 permutation is built in another unit with its own target, so it is called once per
// block instead of being inlined.
void absorbAvx512(uint64_t st[25], const uint8_t *in, size_t blocks, size_t rate)
{
    for (; blocks > 0; --blocks, in += rate) {
        xorBlock(st, in, rate);
        keccakF1600Avx512(st, 24);
    }
}

bool hasBmi()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // CPUID leaf 7, subleaf 0, reports BMI1 and BMI2 in EBX, and both are required.
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_BMI) != 0 && (ebx & bit_BMI2) != 0;
}
#endif

struct Forms
{
    void (*permute)(uint64_t st[25], int rounds);
    void (*absorb)(uint64_t st[25], const uint8_t *in, size_t blocks, size_t rate);
};

const Forms &forms()
{
#if defined(__x86_64__)
    // A function-local static is initialised once and thread-safely on first use, so the processor
    // checks run only once. AVX-512 is preferred over BMI, and BMI over the portable form.
    static const Forms selected = keccakHasAvx512() ? Forms{keccakF1600Avx512, absorbAvx512}
                                  : hasBmi()        ? Forms{permuteBmi, absorbBmi}
                                                    : Forms{permutePortable, absorbPortable};
#else
    static const Forms selected = Forms{permutePortable, absorbPortable};
#endif
    return selected;
}

} // namespace

void keccakF1600(uint64_t st[25], int rounds)
{
    forms().permute(st, rounds);
}

// Bypasses the selection and runs the same code on every processor.
void keccakF1600Portable(uint64_t st[25], int rounds)
{
    permutePortable(st, rounds);
}

void keccakF1600Plain(uint64_t st[25], int rounds)
{
    // Rotation offsets from the (t + 1)(t + 2) / 2 walk over (x, y) -> (y, 2x + 3y).
    unsigned rho[25] = {};
    // Example: t = 0 at (1, 0) gives rho[1] = 1. The step moves to (0, 2), where t = 1 gives
    // rho[10] = 3, matching b07 = rotl(a10 ^ d0, 3) in permute. The 24 steps reach every lane
    // except (0, 0), which stays 0.
    for (unsigned t = 0, x = 1, y = 0; t < 24; ++t) {
        rho[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
        const unsigned nx = y;
        y = (2 * x + 3 * y) % 5;
        x = nx;
    }
    // The loop condition caps the rounds at 24 instead of clamping the argument.
    for (int round = 0; round < rounds && round < 24; ++round) {
        uint64_t c[5];
        for (int x = 0; x < 5; ++x) {
            c[x] = st[x] ^ st[x + 5] ^ st[x + 10] ^ st[x + 15] ^ st[x + 20];
        }
        for (int x = 0; x < 5; ++x) {
            const uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
            for (int y = 0; y < 5; ++y) {
                st[x + 5 * y] ^= d;
            }
        }
        uint64_t b[25];
        for (int x = 0; x < 5; ++x) {
            for (int y = 0; y < 5; ++y) {
                const uint64_t lane = st[x + 5 * y];
                const unsigned r    = rho[x + 5 * y];
                // The zero-offset check keeps rotl away from a shift by 64. Lane (x, y) moves to
                // (y, 2x + 3y mod 5); for example, (1, 0) lands in b[10], like b10 in permute.
                b[y + 5 * ((2 * x + 3 * y) % 5)] = r ? rotl(lane, r) : lane;
            }
        }
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 5; ++x) {
                // Reads only from b, so st can be overwritten in place.
                st[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
            }
        }
        st[0] ^= kKeccakRoundConstants[round];
    }
}

void keccakHash(const uint8_t *in, int inlen, uint8_t *md, int mdlen)
{
    // Bad sizes or pointers return without touching md. mdlen 100..199 is refused because 200 - 2
    // * mdlen would make the rate zero or negative.
    if (inlen < 0 || mdlen <= 0 || (mdlen >= 100 && mdlen != 200) || (inlen > 0 && !in) || !md) {
        return;
    }
    // Example: mdlen 32 gives rate 136 and mdlen 64 gives 72; mdlen 200 keeps rate 136 but copies
    // out the whole state.
    const size_t rate  = mdlen == 200 ? 136 : static_cast<size_t>(200 - 2 * mdlen);
    size_t remaining   = static_cast<size_t>(inlen);
    uint64_t st[25]    = {};

    // Whole blocks are absorbed first; for example, inlen 300 at rate 136 absorbs 2 blocks and
    // leaves 28 bytes for the padded block.
    forms().absorb(st, in, remaining / rate, rate);
    in += remaining / rate * rate;
    remaining %= rate;

    uint8_t block[200] = {};
    if (remaining) {
        memcpy(block, in, remaining);
    }
    // The 0x01 byte follows the message and 0x80 ends the rate; when remaining is rate - 1 both
    // land in one byte, which becomes 0x81.
    block[remaining] = 0x01;
    block[rate - 1] |= 0x80;
    xorBlock(st, block, rate);
    keccakF1600(st, 24);

    // Copying the lane bytes directly gives the digest bytes only because lanes are little-endian
    // in memory.
    memcpy(md, st, static_cast<size_t>(mdlen));
}

int sha3Begin(Sha3Context *ctx, unsigned bits)
{
    // Other sizes return 1 before the memset, so the context keeps its old contents.
    if (bits != 256 && bits != 384 && bits != 512) {
        return 1;
    }
    memset(ctx, 0, sizeof(*ctx));
    // bits / 32 is the capacity in lanes: 256 gives 8 and a rate of 17 lanes (136 bytes), and 512
    // gives 16 and a rate of 9 lanes (72 bytes).
    ctx->capacityWords = bits / 32;
    return 0;
}

void sha3Begin256(Sha3Context *ctx) { sha3Begin(ctx, 256); }
void sha3Begin384(Sha3Context *ctx) { sha3Begin(ctx, 384); }
void sha3Begin512(Sha3Context *ctx) { sha3Begin(ctx, 512); }

int sha3UseKeccakPadding(Sha3Context *ctx, int flag)
{
    if (flag == 1) {
        // Only flag 1 sets bit 31; rateWords masks that bit off again, so the lane count is
        // unaffected.
        ctx->capacityWords |= 0x80000000u;
    }
    return flag & 1;
}

namespace {

inline uint32_t rateWords(const Sha3Context *ctx)
{
    return 25 - (ctx->capacityWords & 0x7fffffffu);
}

inline void addLane(Sha3Context *ctx, uint64_t lane)
{
    // When this lane fills the rate, the block is permuted and the lane index wraps to 0.
    ctx->state[ctx->wordIndex] ^= lane;
    if (++ctx->wordIndex == rateWords(ctx)) {
        keccakF1600(ctx->state, 24);
        ctx->wordIndex = 0;
    }
}

} // namespace

void sha3Absorb(Sha3Context *ctx, const void *data, size_t length)
{
    const auto *p = static_cast<const uint8_t *>(data);
    if (length == 0) {
        return;
    }

    // Complete a pending partial lane first.
    if (ctx->byteIndex) {
        // New bytes go above those already saved; if the input runs out before 8 bytes are held,
        // the lane stays pending for the next call.
        while (length && ctx->byteIndex < 8) {
            ctx->saved |= static_cast<uint64_t>(*p++) << (8 * ctx->byteIndex++);
            --length;
        }
        if (ctx->byteIndex < 8) {
            return;
        }
        const uint64_t lane = ctx->saved;
        ctx->saved     = 0;
        ctx->byteIndex = 0;
        addLane(ctx, lane);
    }

    // Lanes up to the end of the current block, then whole blocks straight from the input.
    for (; length >= 8 && ctx->wordIndex != 0; length -= 8, p += 8) {
        addLane(ctx, load64(p));
    }
    const size_t rate = 8 * size_t(rateWords(ctx));
    if (length >= rate) {
        const size_t blocks = length / rate;
        // Whole blocks skip the per-lane bookkeeping; wordIndex stays 0 because each block ends
        // with a permutation.
        forms().absorb(ctx->state, p, blocks, rate);
        p += blocks * rate;
        length -= blocks * rate;
    }
    for (; length >= 8; length -= 8, p += 8) {
        addLane(ctx, load64(p));
    }

    // At most 7 bytes remain here and byteIndex is 0, so they fit in saved without completing a
    // lane.
    while (length--) {
        ctx->saved |= static_cast<uint64_t>(*p++) << (8 * ctx->byteIndex++);
    }
}

const uint8_t *sha3Finish(Sha3Context *ctx)
{
    // The pad byte goes right after the pending bytes and is merged with them in the same XOR into
    // the current lane.
    const uint64_t pad = (ctx->capacityWords & 0x80000000u) ? 0x01 : 0x06;
    ctx->state[ctx->wordIndex] ^= ctx->saved ^ (pad << (8 * ctx->byteIndex));
    // The top bit of the last rate lane closes the padding; when the message fills all but the
    // last byte of the rate, both pad values share that byte.
    ctx->state[rateWords(ctx) - 1] ^= 0x8000000000000000ULL;
    // The returned pointer is into ctx->state and stays valid as long as ctx does; the context is
    // not reset.
    keccakF1600(ctx->state, 24);
    return reinterpret_cast<const uint8_t *>(ctx->state);
}

int sha3Digest(unsigned bits, unsigned flag, const void *input, size_t inputLength, void *output, size_t outputLength)
{
    if ((bits != 256 && bits != 384 && bits != 512) || flag > 1) {
        return 1;
    }
    Sha3Context ctx;
    // The return value is not checked because bits was already validated above.
    sha3Begin(&ctx, bits);
    sha3UseKeccakPadding(&ctx, static_cast<int>(flag));
    sha3Absorb(&ctx, input, inputLength);
    const uint8_t *digest = sha3Finish(&ctx);
    // n = min(bits / 8, outputLength); with outputLength 0 nothing is copied, so output may then
    // be null.
    const size_t n        = bits / 8 < outputLength ? bits / 8 : outputLength;
    if (n) {
        memcpy(output, digest, n);
    }
    return 0;
}

} // namespace corvex
