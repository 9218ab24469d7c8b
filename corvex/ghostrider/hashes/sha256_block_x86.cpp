// The SHA-instruction form of the SHA-256 compression (x86-64), four rounds per step.

#include "corvex/ghostrider/hashes/sha256_block.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace ghostrider {
namespace sha256_detail {

namespace {

// The 64 SHA-256 round constants, four per step. The 16-byte alignment is required by the aligned
// load in the round loop.
alignas(16) constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

} // namespace

// Runs count 64-byte blocks through the compression using the SHA extensions. The state stays in
// registers across blocks and is written back to val once at the end; count 0 stores val back
// unchanged.
__attribute__((target("sha,sse4.1,ssse3"))) void compressSha(uint32_t val[8], const uint8_t *blocks,
                                                                size_t count)
{
    // Big-endian words of each 16-byte piece.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    // The instructions keep the state as (A, B, E, F) and (C, D, G, H).
    __m128i dcba   = _mm_loadu_si128(reinterpret_cast<const __m128i *>(val));
    __m128i hgfe   = _mm_loadu_si128(reinterpret_cast<const __m128i *>(val + 4));
    // The names read from the high lane down. These two shuffles, with the alignr and blend below,
    // rearrange a..h into the ABEF and CDGH pairs that the round instruction takes.
    __m128i cdab   = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh   = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef   = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh   = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abefSaved = abef;
        const __m128i cdghSaved = cdgh;
        __m128i w[4];   // the last four groups of four schedule words
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i m;
            if (g < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * g)), byteSwap);
            }
            else {
                // w[g & 3] still holds group g - 4 until it is overwritten. msg1 therefore
                // combines groups g - 4 and g - 3, the alignr adds words 1..4 of group g - 2 as
                // the seven-back term, and msg2 finishes with group g - 1.
                m = _mm_sha256msg1_epu32(w[g & 3], w[(g - 3) & 3]);
                m = _mm_add_epi32(m, _mm_alignr_epi8(w[(g - 1) & 3], w[(g - 2) & 3], 4));
                m = _mm_sha256msg2_epu32(m, w[(g - 1) & 3]);
            }
            w[g & 3] = m;
            __m128i k = _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i *>(kK + 4 * g)));
            // Each call does two rounds using the low two words of k. Its result is the new ABEF,
            // while the old ABEF becomes the CDGH, so after the second call, on the upper two
            // words, the variable names fit again.
            cdgh      = _mm_sha256rnds2_epu32(cdgh, abef, k);
            k         = _mm_shuffle_epi32(k, 0x0E);
            abef      = _mm_sha256rnds2_epu32(abef, cdgh, k);
        }
        // Adds the block's input state back in, which is the feed-forward of each compression.
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    // Reverses the entry shuffle so that val gets a..h back in order.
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
    // SSSE3 and SSE4.1 are flagged in leaf 1, ECX. __get_cpuid returns 0 for an unsupported leaf,
    // and that counts as absent.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_SSSE3) == 0 || (ecx & bit_SSE4_1) == 0) {
        return false;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    // The SHA extension flag is in leaf 7, subleaf 0, EBX.
    return (ebx & bit_SHA) != 0;
}

} // namespace sha256_detail
} // namespace ghostrider

#else

namespace ghostrider {
namespace sha256_detail {

void compressSha(uint32_t val[8], const uint8_t *blocks, size_t count)
{
    // Without x86-64 the SHA form is the plain compression, and hasShaInstructions below reports
    // false.
    compressPlain(val, blocks, count);
}

bool hasShaInstructions()
{
    return false;
}

} // namespace sha256_detail
} // namespace ghostrider

#endif
