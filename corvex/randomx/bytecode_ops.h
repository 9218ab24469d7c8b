#pragma once
// Arithmetic and scratchpad access shared by the two bytecode executors (bytecode.cpp and
// bytecode_threaded.cpp). Loads and stores are unaligned-safe, little-endian as the host.

#include "corvex/randomx/bytecode.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace randomx {
namespace bytecode_ops {

inline uint64_t mulh(uint64_t a, uint64_t b)
{
    return uint64_t((unsigned __int128)a * b >> 64);
}

inline int64_t smulh(int64_t a, int64_t b)
{
    return int64_t((__int128)a * b >> 64);
}

// Count modulo 64, written so that the compiler emits a bare rotate instruction.
inline uint64_t rotr(uint64_t value, uint64_t count)
{
    return (value >> (count & 63)) | (value << ((0 - count) & 63));
}

inline uint64_t rotl(uint64_t value, uint64_t count)
{
    return (value << (count & 63)) | (value >> ((0 - count) & 63));
}

inline uint64_t load64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

inline void store64(uint8_t *p, uint64_t v)
{
    memcpy(p, &v, sizeof(v));
}

// The two signed 32-bit integers at p as two doubles.
inline Vec2d loadPackedInt(const uint8_t *p)
{
#if defined(__SSE2__)
    return (Vec2d)_mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
#else
    int32_t v[2];
    memcpy(v, p, sizeof(v));
    return Vec2d{double(v[0]), double(v[1])};
#endif
}

inline Vec2d sqrt2(Vec2d x)
{
#if defined(__SSE2__)
    return (Vec2d)_mm_sqrt_pd((__m128d)x);
#else
    return Vec2d{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}

} // namespace bytecode_ops
} // namespace randomx
