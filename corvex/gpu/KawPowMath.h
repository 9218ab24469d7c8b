/*
 * Header-only ProgPoW helpers for the KawPow hash. ProgramInit seeds a Kiss99 generator from the
 * program seed and shuffles two register orders. Program carries on from that generator state to
 * draw each loop's operations, so the order of every draw is part of the result. fillMix seeds one
 * generator per lane, and merge and math are what the hash applies with the drawn selector words.
 */
#pragma once

#include <cstdint>

namespace corvex {
namespace kawpow {

// The ProgPoW building blocks as KawPow uses them: FNV-1a, the KISS99
// generator, the merge and math operations, and the per-period program.

constexpr uint32_t kFnvPrime       = 0x01000193;
constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5;
constexpr uint32_t kPeriod         = 3;
constexpr int kLanes               = 16;
constexpr int kRegs                = 32;
constexpr int kCacheOps            = 11;
constexpr int kMathOps             = 18;
constexpr int kDagLoads            = 4;
// Cache operations index this many words modulo kCacheWords, so the array passed as cacheWords
// must hold at least that many.
constexpr int kCacheWords          = 4096;

inline uint32_t fnv1a(uint32_t h, uint32_t d)
{
    return (h ^ d) * kFnvPrime;
}

inline uint32_t rotl32(uint32_t x, uint32_t n)
{
    // Taking n modulo 32 lets math pass any b as the count (35 rotates by 3), and the n == 0 case
    // skips the undefined shift by 32.
    n %= 32;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

inline uint32_t rotr32(uint32_t x, uint32_t n)
{
    n %= 32;
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}

struct Kiss99
{
    uint32_t z, w, jsr, jcong;

    // Mixes a multiply-with-carry pair (z, w), a xorshift (jsr) and a linear congruential step
    // (jcong); all four advance on each call.
    uint32_t next()
    {
        z = 36969 * (z & 65535) + (z >> 16);
        w = 18000 * (w & 65535) + (w >> 16);
        const uint32_t mwc = (z << 16) + w;
        jsr ^= jsr << 17;
        jsr ^= jsr >> 13;
        jsr ^= jsr << 5;
        jcong = 69069 * jcong + 1234567;
        return (mwc ^ jcong) + jsr;
    }
};

inline uint32_t merge(uint32_t a, uint32_t b, uint32_t r)
{
    // Cases 2 and 3 rotate by 1 to 31, taken from bits 16 and up of r: r = 0x00050002 gives r % 4
    // = 2 and rotl(a, 6) ^ b.
    switch (r % 4) {
    case 0:
        return a * 33 + b;
    case 1:
        return (a ^ b) * 33;
    case 2:
        return rotl32(a, ((r >> 16) % 31) + 1) ^ b;
    default:
        return rotr32(a, ((r >> 16) % 31) + 1) ^ b;
    }
}

inline uint32_t math(uint32_t a, uint32_t b, uint32_t r)
{
    switch (r % 11) {
    case 0:
        return a + b;
    case 1:
        return a * b;
    case 2:
        return static_cast<uint32_t>((static_cast<uint64_t>(a) * b) >> 32);
    case 3:
        return a < b ? a : b;
    case 4:
        return rotl32(a, b);
    case 5:
        return rotr32(a, b);
    case 6:
        return a & b;
    case 7:
        return a | b;
    case 8:
        return a ^ b;
    case 9:
        // __builtin_clz is undefined for 0, so a zero counts as 32 leading zeros: a = 1, b = 0
        // gives 31 + 32 = 63.
        return (a ? __builtin_clz(a) : 32) + (b ? __builtin_clz(b) : 32);
    default:
        return __builtin_popcount(a) + __builtin_popcount(b);
    }
}

// The 32 registers of one lane from the 64-bit hash seed (chained FNV seeding).
inline void fillMix(uint32_t seedLo, uint32_t seedHi, uint32_t lane, uint32_t regs[kRegs])
{
    Kiss99 st;
    // Each word hashes the previous one, so jsr and jcong differ even though both take the lane.
    st.z     = fnv1a(kFnvOffsetBasis, seedLo);
    st.w     = fnv1a(st.z, seedHi);
    st.jsr   = fnv1a(st.w, lane);
    st.jcong = fnv1a(st.jsr, lane);
    for (int i = 0; i < kRegs; ++i) {
        regs[i] = st.next();
    }
}

// The generator and register sequences of one program seed (height / 3).
struct ProgramInit
{
    Kiss99 start;   // state after the shuffle: the start of every loop
    uint8_t dst[kRegs];
    uint8_t src[kRegs];

    explicit ProgramInit(uint64_t seed)
    {
        const uint32_t lo = static_cast<uint32_t>(seed);
        const uint32_t hi = static_cast<uint32_t>(seed >> 32);
        start.z     = fnv1a(kFnvOffsetBasis, lo);
        start.w     = fnv1a(start.z, hi);
        start.jsr   = fnv1a(start.w, lo);
        start.jcong = fnv1a(start.jsr, hi);

        for (int i = 0; i < kRegs; ++i) {
            dst[i] = src[i] = static_cast<uint8_t>(i);
        }
        // A Fisher-Yates shuffle from the last index down, with one draw for dst and then one for
        // src per step; its 62 draws set the state that Program starts from.
        for (int i = kRegs - 1; i > 0; --i) {
            uint32_t j = start.next() % (i + 1);
            const uint8_t d = dst[i];
            dst[i] = dst[j];
            dst[j] = d;
            j = start.next() % (i + 1);
            const uint8_t s = src[i];
            src[i] = src[j];
            src[j] = s;
        }
    }
};

// One loop's operations in the order their random draws are made.
struct Program
{
    struct CacheOp { uint8_t src, dst; uint32_t sel; };
    struct MathOp { uint8_t src1, src2, dst; uint32_t sel1, sel2; };
    struct DagOp { uint8_t dst; uint32_t sel; };

    CacheOp cache[kCacheOps];
    MathOp math[kMathOps];
    DagOp dag[kDagLoads];

    explicit Program(uint64_t seed)
    {
        const ProgramInit init(seed);
        Kiss99 st         = init.start;
        uint32_t dstCount = 0;
        uint32_t srcCount = 0;

        // Draws per step are the cache selector when i < kCacheOps, then r, sel1 and sel2;
        // destinations take no draw but walk the shuffled dst order.
        for (int i = 0; i < kMathOps; ++i) {
            if (i < kCacheOps) {
                cache[i].src = init.src[srcCount++ % kRegs];
                cache[i].dst = init.dst[dstCount++ % kRegs];
                cache[i].sel = st.next();
            }
            // r lies in [0, 992), and src2 is bumped past src1 so the two sources always differ: r
            // = 65 gives src1 = 1 and src2 = 2, then 3.
            const uint32_t r = st.next() % (kRegs * (kRegs - 1));
            uint32_t src1    = r % kRegs;
            uint32_t src2    = r / kRegs;
            if (src2 >= src1) {
                ++src2;
            }
            math[i].src1 = static_cast<uint8_t>(src1);
            math[i].src2 = static_cast<uint8_t>(src2);
            math[i].sel1 = st.next();
            math[i].dst  = init.dst[dstCount++ % kRegs];
            math[i].sel2 = st.next();
        }

        for (int i = 0; i < kDagLoads; ++i) {
            // dag[0] always targets register 0 and takes no dst entry, so the 11 cache, 18 math
            // and 3 DAG destinations use exactly the 32 shuffled ones.
            dag[i].dst = i == 0 ? 0 : init.dst[dstCount++ % kRegs];
            dag[i].sel = st.next();
        }
    }
};

} // namespace kawpow
} // namespace corvex
