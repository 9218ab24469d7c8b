// The AVX2 form of the Argon2 block compression (x86-64): a row of 16 words is four vectors,
// the column rounds gather word pairs from the 128-bit halves of the rows.

#include "corvex/randomx/argon2_core.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace argon2 {

namespace {

#define QS_A2_TARGET __attribute__((target("avx2"), always_inline)) inline

QS_A2_TARGET __m256i blaMka(__m256i x, __m256i y)
{
    const __m256i z = _mm256_mul_epu32(x, y);
    return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(z, z));
}

QS_A2_TARGET __m256i rotr32(__m256i x)
{
    return _mm256_shuffle_epi32(x, 0xB1);
}

QS_A2_TARGET __m256i rotr24(__m256i x)
{
    const __m256i m = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,
                                       3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, m);
}

QS_A2_TARGET __m256i rotr16(__m256i x)
{
    const __m256i m = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,
                                       2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, m);
}

QS_A2_TARGET __m256i rotr63(__m256i x)
{
    return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

QS_A2_TARGET void g(__m256i &a, __m256i &b, __m256i &c, __m256i &d)
{
    a = blaMka(a, b);
    d = rotr32(_mm256_xor_si256(d, a));
    c = blaMka(c, d);
    b = rotr24(_mm256_xor_si256(b, c));
    a = blaMka(a, b);
    d = rotr16(_mm256_xor_si256(d, a));
    c = blaMka(c, d);
    b = rotr63(_mm256_xor_si256(b, c));
}

// One BLAKE2 round over v0..v15 held as a = v0..v3, b = v4..v7, c = v8..v11, d = v12..v15:
// the column steps lane by lane, then the diagonal steps with b, c, d turned by 1, 2, 3 lanes.
QS_A2_TARGET void round(__m256i &a, __m256i &b, __m256i &c, __m256i &d)
{
    g(a, b, c, d);
    b = _mm256_permute4x64_epi64(b, 0x39);
    c = _mm256_permute4x64_epi64(c, 0x4E);
    d = _mm256_permute4x64_epi64(d, 0x93);
    g(a, b, c, d);
    b = _mm256_permute4x64_epi64(b, 0x93);
    c = _mm256_permute4x64_epi64(c, 0x4E);
    d = _mm256_permute4x64_epi64(d, 0x39);
}

#undef QS_A2_TARGET

} // namespace

__attribute__((target("avx2"))) void fillBlockAvx2(const Block *prev, const Block *ref, Block *next, bool withXor)
{
    const auto *p = reinterpret_cast<const __m256i *>(prev->v);
    const auto *q = reinterpret_cast<const __m256i *>(ref->v);
    auto *n       = reinterpret_cast<__m256i *>(next->v);
    __m256i r[32];
    __m256i t[32];
    for (int i = 0; i < 32; ++i) {
        r[i] = _mm256_xor_si256(_mm256_loadu_si256(p + i), _mm256_loadu_si256(q + i));
        t[i] = withXor ? _mm256_xor_si256(r[i], _mm256_loadu_si256(n + i)) : r[i];
    }

    // Rows: words 16i .. 16i + 15.
    for (int i = 0; i < 8; ++i) {
        round(r[4 * i], r[4 * i + 1], r[4 * i + 2], r[4 * i + 3]);
    }

    // Columns: the word pair 2k, 2k + 1 of every row; pairs 4m and 4m + 2 share the vectors r[4j + m].
    for (int m = 0; m < 4; ++m) {
        __m256i lo[4], hi[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i x = r[8 * k + m];
            const __m256i y = r[8 * k + 4 + m];
            lo[k]           = _mm256_permute2x128_si256(x, y, 0x20);
            hi[k]           = _mm256_permute2x128_si256(x, y, 0x31);
        }
        round(lo[0], lo[1], lo[2], lo[3]);
        round(hi[0], hi[1], hi[2], hi[3]);
        for (int k = 0; k < 4; ++k) {
            r[8 * k + m]     = _mm256_permute2x128_si256(lo[k], hi[k], 0x20);
            r[8 * k + 4 + m] = _mm256_permute2x128_si256(lo[k], hi[k], 0x31);
        }
    }

    for (int i = 0; i < 32; ++i) {
        _mm256_storeu_si256(n + i, _mm256_xor_si256(t[i], r[i]));
    }
}

bool hasAvx2()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
        return false;
    }
    // The operating system must save the YMM registers.
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 6) != 6) {
        return false;
    }
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX2) != 0;
}

} // namespace argon2

#else

namespace argon2 {

void fillBlockAvx2(const Block *prev, const Block *ref, Block *next, bool withXor)
{
    fillBlockPlain(prev, ref, next, withXor);
}

bool hasAvx2()
{
    return false;
}

} // namespace argon2

#endif
