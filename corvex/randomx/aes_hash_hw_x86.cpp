// Hardware instances of the AES functions on the x86 AES-NI round instructions. This file alone is
// compiled for the AES extension; callers check hasHardwareAes() before using kind 0.

#if defined(__x86_64__) || defined(__i386__)

#include "corvex/randomx/aes_hash.h"

#include <cpuid.h>
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("aes"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("aes")
#endif

#include "corvex/randomx/aes_hash_impl.h"

namespace randomx {

namespace {

// One AES middle round: aesenc = ShiftRows, SubBytes, MixColumns, XOR key; aesdec the inverse steps.
struct HardAes
{
    static __m128i enc(__m128i state, __m128i key) { return _mm_aesenc_si128(state, key); }
    static __m128i dec(__m128i state, __m128i key) { return _mm_aesdec_si128(state, key); }
};

} // namespace

QS_AES_HARDWARE_INSTANCES(HardAes)

} // namespace randomx

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace randomx {

bool hasHardwareAes()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ecx & bit_AES) != 0;
}

} // namespace randomx

#endif
