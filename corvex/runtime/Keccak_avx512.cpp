// The AVX-512 form of Keccak-f[1600] (x86-64 with AVX-512F and AVX-512VL): one lane per vector
// register, so the whole state stays in the 32 registers; rotates and the three-input XOR and
// chi steps are single instructions.

#include "corvex/runtime/Keccak.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace corvex {

namespace {

// Folds five lanes in two instructions for the theta column parities; each ternary-logic call is
// one three-input XOR.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m128i xor5(__m128i a, __m128i b, __m128i c,
                                                                                 __m128i d, __m128i e)
{
    return _mm_ternarylogic_epi64(_mm_ternarylogic_epi64(a, b, c, 0x96), d, e, 0x96);
}

// Each lane sits in the low 64 bits of its own 128-bit register. The load clears the upper half
// and the store writes only the low 8 bytes, so no memory beyond each lane is read or written.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m128i load(const uint64_t *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

__attribute__((target("avx512f,avx512vl"), always_inline)) inline void store(uint64_t *p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

} // namespace

// Same round structure, lane naming and rotation offsets as the unrolled permute in Keccak.cpp. It
// uses AVX-512 instructions unconditionally, so callers check keccakHasAvx512() first, as forms()
// does.
__attribute__((target("avx512f,avx512vl"))) void keccakF1600Avx512(uint64_t st[25], int rounds)
{
    // Clamped so the round-constant load below stays within the 24 entries.
    if (rounds > 24) {
        rounds = 24;
    }
    // The state is loaded once before the rounds and stored once after them, never per round.
    __m128i a00 = load(st + 0), a01 = load(st + 1), a02 = load(st + 2), a03 = load(st + 3), a04 = load(st + 4);
    __m128i a05 = load(st + 5), a06 = load(st + 6), a07 = load(st + 7), a08 = load(st + 8), a09 = load(st + 9);
    __m128i a10 = load(st + 10), a11 = load(st + 11), a12 = load(st + 12), a13 = load(st + 13), a14 = load(st + 14);
    __m128i a15 = load(st + 15), a16 = load(st + 16), a17 = load(st + 17), a18 = load(st + 18), a19 = load(st + 19);
    __m128i a20 = load(st + 20), a21 = load(st + 21), a22 = load(st + 22), a23 = load(st + 23), a24 = load(st + 24);

    for (int round = 0; round < rounds; ++round) {
        const __m128i c0 = xor5(a00, a05, a10, a15, a20);
        const __m128i c1 = xor5(a01, a06, a11, a16, a21);
        const __m128i c2 = xor5(a02, a07, a12, a17, a22);
        const __m128i c3 = xor5(a03, a08, a13, a18, a23);
        const __m128i c4 = xor5(a04, a09, a14, a19, a24);
        // Each rotate is a single AVX-512 instruction on the low lane; the offsets match those of
        // permute.
        const __m128i d0 = _mm_xor_si128(c4, _mm_rol_epi64(c1, 1));
        const __m128i d1 = _mm_xor_si128(c0, _mm_rol_epi64(c2, 1));
        const __m128i d2 = _mm_xor_si128(c1, _mm_rol_epi64(c3, 1));
        const __m128i d3 = _mm_xor_si128(c2, _mm_rol_epi64(c4, 1));
        const __m128i d4 = _mm_xor_si128(c3, _mm_rol_epi64(c0, 1));
        const __m128i b00 = _mm_xor_si128(a00, d0);
        const __m128i b10 = _mm_rol_epi64(_mm_xor_si128(a01, d1), 1);
        const __m128i b20 = _mm_rol_epi64(_mm_xor_si128(a02, d2), 62);
        const __m128i b05 = _mm_rol_epi64(_mm_xor_si128(a03, d3), 28);
        const __m128i b15 = _mm_rol_epi64(_mm_xor_si128(a04, d4), 27);
        const __m128i b16 = _mm_rol_epi64(_mm_xor_si128(a05, d0), 36);
        const __m128i b01 = _mm_rol_epi64(_mm_xor_si128(a06, d1), 44);
        const __m128i b11 = _mm_rol_epi64(_mm_xor_si128(a07, d2), 6);
        const __m128i b21 = _mm_rol_epi64(_mm_xor_si128(a08, d3), 55);
        const __m128i b06 = _mm_rol_epi64(_mm_xor_si128(a09, d4), 20);
        const __m128i b07 = _mm_rol_epi64(_mm_xor_si128(a10, d0), 3);
        const __m128i b17 = _mm_rol_epi64(_mm_xor_si128(a11, d1), 10);
        const __m128i b02 = _mm_rol_epi64(_mm_xor_si128(a12, d2), 43);
        const __m128i b12 = _mm_rol_epi64(_mm_xor_si128(a13, d3), 25);
        const __m128i b22 = _mm_rol_epi64(_mm_xor_si128(a14, d4), 39);
        const __m128i b23 = _mm_rol_epi64(_mm_xor_si128(a15, d0), 41);
        const __m128i b08 = _mm_rol_epi64(_mm_xor_si128(a16, d1), 45);
        const __m128i b18 = _mm_rol_epi64(_mm_xor_si128(a17, d2), 15);
        const __m128i b03 = _mm_rol_epi64(_mm_xor_si128(a18, d3), 21);
        const __m128i b13 = _mm_rol_epi64(_mm_xor_si128(a19, d4), 8);
        const __m128i b14 = _mm_rol_epi64(_mm_xor_si128(a20, d0), 18);
        const __m128i b24 = _mm_rol_epi64(_mm_xor_si128(a21, d1), 2);
        const __m128i b09 = _mm_rol_epi64(_mm_xor_si128(a22, d2), 61);
        const __m128i b19 = _mm_rol_epi64(_mm_xor_si128(a23, d3), 56);
        const __m128i b04 = _mm_rol_epi64(_mm_xor_si128(a24, d4), 14);
        // With immediate 0xD2 each ternary-logic call computes the chi term b0 ^ (~b1 & b2), the
        // same expression permute uses for that lane.
        a00 = _mm_ternarylogic_epi64(b00, b01, b02, 0xD2);
        a01 = _mm_ternarylogic_epi64(b01, b02, b03, 0xD2);
        a02 = _mm_ternarylogic_epi64(b02, b03, b04, 0xD2);
        a03 = _mm_ternarylogic_epi64(b03, b04, b00, 0xD2);
        a04 = _mm_ternarylogic_epi64(b04, b00, b01, 0xD2);
        a05 = _mm_ternarylogic_epi64(b05, b06, b07, 0xD2);
        a06 = _mm_ternarylogic_epi64(b06, b07, b08, 0xD2);
        a07 = _mm_ternarylogic_epi64(b07, b08, b09, 0xD2);
        a08 = _mm_ternarylogic_epi64(b08, b09, b05, 0xD2);
        a09 = _mm_ternarylogic_epi64(b09, b05, b06, 0xD2);
        a10 = _mm_ternarylogic_epi64(b10, b11, b12, 0xD2);
        a11 = _mm_ternarylogic_epi64(b11, b12, b13, 0xD2);
        a12 = _mm_ternarylogic_epi64(b12, b13, b14, 0xD2);
        a13 = _mm_ternarylogic_epi64(b13, b14, b10, 0xD2);
        a14 = _mm_ternarylogic_epi64(b14, b10, b11, 0xD2);
        a15 = _mm_ternarylogic_epi64(b15, b16, b17, 0xD2);
        a16 = _mm_ternarylogic_epi64(b16, b17, b18, 0xD2);
        a17 = _mm_ternarylogic_epi64(b17, b18, b19, 0xD2);
        a18 = _mm_ternarylogic_epi64(b18, b19, b15, 0xD2);
        a19 = _mm_ternarylogic_epi64(b19, b15, b16, 0xD2);
        a20 = _mm_ternarylogic_epi64(b20, b21, b22, 0xD2);
        a21 = _mm_ternarylogic_epi64(b21, b22, b23, 0xD2);
        a22 = _mm_ternarylogic_epi64(b22, b23, b24, 0xD2);
        a23 = _mm_ternarylogic_epi64(b23, b24, b20, 0xD2);
        a24 = _mm_ternarylogic_epi64(b24, b20, b21, 0xD2);
        // The round constant loads into the low half only, matching the lanes; the upper halves
        // stay zero and are never stored.
        a00 = _mm_xor_si128(a00, load(kKeccakRoundConstants + round));
    }

    store(st + 0, a00);
    store(st + 1, a01);
    store(st + 2, a02);
    store(st + 3, a03);
    store(st + 4, a04);
    store(st + 5, a05);
    store(st + 6, a06);
    store(st + 7, a07);
    store(st + 8, a08);
    store(st + 9, a09);
    store(st + 10, a10);
    store(st + 11, a11);
    store(st + 12, a12);
    store(st + 13, a13);
    store(st + 14, a14);
    store(st + 15, a15);
    store(st + 16, a16);
    store(st + 17, a17);
    store(st + 18, a18);
    store(st + 19, a19);
    store(st + 20, a20);
    store(st + 21, a21);
    store(st + 22, a22);
    store(st + 23, a23);
    store(st + 24, a24);
}

// Checks run in order: CPUID leaf 1 for OSXSAVE, then the XCR0 mask, then leaf 7 for AVX512F and
// AVX512VL. Failing any step returns false.
bool keccakHasAvx512()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) {
        return false;
    }
    // The operating system must save the SSE, AVX and AVX-512 register state.
    unsigned xcr0Low = 0, xcr0High = 0;
    // With ECX = 0, xgetbv reads XCR0, the register-state mask the operating system enables. It is
    // reached only after OSXSAVE is confirmed, because the instruction is not usable without it.
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 0xE6) != 0xE6) {
        return false;
    }
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX512F) != 0 &&
           (ebx & bit_AVX512VL) != 0;
}

} // namespace corvex

#else

namespace corvex {

// Off x86-64 the selection never uses this form; a direct call still gets the right result from
// the portable permutation.
void keccakF1600Avx512(uint64_t st[25], int rounds)
{
    keccakF1600Portable(st, rounds);
}

bool keccakHasAvx512()
{
    return false;
}

} // namespace corvex

#endif
