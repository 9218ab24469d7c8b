// The SHA-instruction form of the SHA-256 compression (x86-64), four rounds per step.

#include "corvex/hashes/sha256_block.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace hashes {
namespace sha256_detail {

// Keeps the chaining value in two registers in the order the round instruction needs and runs 16
// groups of four rounds per block, adding the saved state back after each block. The shuffles at
// either end convert between that order and H0..H7 in val.
__attribute__((target("sha,sse4.1,ssse3"))) void compressSha(uint32_t val[8], const uint8_t *blocks,
                                                                size_t count)
{
    // Big-endian words of each 16-byte piece.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    // The instructions keep the state as (A, B, E, F) and (C, D, G, H).
    __m128i dcba   = _mm_loadu_si128(reinterpret_cast<const __m128i *>(val));
    __m128i hgfe   = _mm_loadu_si128(reinterpret_cast<const __m128i *>(val + 4));
    __m128i cdab   = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh   = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef   = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh   = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abefSaved = abef;
        const __m128i cdghSaved = cdgh;
        __m128i w[4];   // the last four groups of four schedule words
#pragma GCC unroll 16
        // w is a ring in which slot g & 3 holds schedule words 4g..4g+3.
        for (int g = 0; g < 16; ++g) {
            __m128i m;
            if (g < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * g)), byteSwap);
            }
            else {
                // msg1 takes groups g-4 (same slot) and g-3. The alignr supplies words 4g-7..4g-4,
                // and msg2 adds the terms from group g-1.
                m = _mm_sha256msg1_epu32(w[g & 3], w[(g - 3) & 3]);
                m = _mm_add_epi32(m, _mm_alignr_epi8(w[(g - 1) & 3], w[(g - 2) & 3], 4));
                m = _mm_sha256msg2_epu32(m, w[(g - 1) & 3]);
            }
            w[g & 3] = m;
            __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kRoundConstants + 4 * g)));
            // Each rnds2 runs two rounds using the low two words of k; shuffle 0x0E moves the
            // upper two down for the next pair.
            cdgh      = _mm_sha256rnds2_epu32(cdgh, abef, k);
            k         = _mm_shuffle_epi32(k, 0x0E);
            abef      = _mm_sha256rnds2_epu32(abef, cdgh, k);
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba               = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe               = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(val), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(val + 4), hgfe);
}

bool hasShaInstructions()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // CPUID leaf 1 reports SSSE3 and SSE4.1 in ECX; __get_cpuid returns 0 when the leaf is
    // unavailable.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_SSSE3) == 0 || (ecx & bit_SSE4_1) == 0) {
        return false;
    }
    // Leaf 7, subleaf 0 reports SHA in EBX.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ebx & bit_SHA) != 0;
}

} // namespace sha256_detail
} // namespace hashes

#else

namespace hashes {
namespace sha256_detail {

// selectedCompress never picks this on other architectures, because hasShaInstructions is false
// there; it only forwards to the plain form.
void compressSha(uint32_t val[8], const uint8_t *blocks, size_t count)
{
    compressPlain(val, blocks, count);
}

bool hasShaInstructions()
{
    return false;
}

} // namespace sha256_detail
} // namespace hashes

#endif
