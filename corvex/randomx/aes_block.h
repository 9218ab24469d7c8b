#pragma once
// A 16-byte AES state or round key and the few operations the AES functions need on it: an SSE2
// register where the compiler has SSE2, two plain 64-bit words elsewhere. Both forms hold the
// bytes in memory order, lane word 0 = bytes 0-3.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace randomx {

#if defined(__SSE2__)

using AesBlock = __m128i;

inline AesBlock aesLoad(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void aesStore(void *p, AesBlock v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
inline AesBlock aesXor(AesBlock a, AesBlock b) { return _mm_xor_si128(a, b); }
inline AesBlock aesAnd(AesBlock a, AesBlock b) { return _mm_and_si128(a, b); }
inline AesBlock aesConstant(uint64_t lo, uint64_t hi) { return _mm_set_epi64x(int64_t(hi), int64_t(lo)); }
inline AesBlock aesFromWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    return _mm_set_epi32(int(w3), int(w2), int(w1), int(w0));
}
// The four 32-bit words through register moves and shuffles.
inline void aesToWords(AesBlock v, uint32_t (&w)[4])
{
    w[0] = uint32_t(_mm_cvtsi128_si32(v));
    w[1] = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0x55)));
    w[2] = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0xAA)));
    w[3] = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0xFF)));
}

#else

struct alignas(16) AesBlock
{
    uint64_t lo;
    uint64_t hi;
};

inline AesBlock aesLoad(const void *p)
{
    AesBlock v;
    memcpy(&v, p, sizeof(v));
    return v;
}
inline void aesStore(void *p, AesBlock v) { memcpy(p, &v, sizeof(v)); }
inline AesBlock aesXor(AesBlock a, AesBlock b) { return AesBlock{a.lo ^ b.lo, a.hi ^ b.hi}; }
inline AesBlock aesAnd(AesBlock a, AesBlock b) { return AesBlock{a.lo & b.lo, a.hi & b.hi}; }
inline AesBlock aesConstant(uint64_t lo, uint64_t hi) { return AesBlock{lo, hi}; }
inline AesBlock aesFromWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    return AesBlock{uint64_t(w0) | (uint64_t(w1) << 32), uint64_t(w2) | (uint64_t(w3) << 32)};
}
// The four 32-bit words by shifts of the two halves.
inline void aesToWords(AesBlock v, uint32_t (&w)[4])
{
    w[0] = uint32_t(v.lo);
    w[1] = uint32_t(v.lo >> 32);
    w[2] = uint32_t(v.hi);
    w[3] = uint32_t(v.hi >> 32);
}

#endif

} // namespace randomx
