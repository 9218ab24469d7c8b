#include "corvex/cryptonight/CnAes.h"

#include <cpuid.h>

namespace corvex {
namespace cnaes {

void plainAesRound(const uint8_t in[16], const uint8_t key[16], uint8_t out[16])
{
    uint8_t s[16];
    // SubBytes and ShiftRows: byte (row r, column c) comes from column c + r.
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            s[4 * c + r] = kSbox.v[in[4 * ((c + r) & 3) + r]];
        }
    }
    for (int c = 0; c < 4; ++c) {
        const uint8_t *a = s + 4 * c;
        out[4 * c + 0] = uint8_t(gmul(a[0], 2) ^ gmul(a[1], 3) ^ a[2] ^ a[3] ^ key[4 * c + 0]);
        out[4 * c + 1] = uint8_t(a[0] ^ gmul(a[1], 2) ^ gmul(a[2], 3) ^ a[3] ^ key[4 * c + 1]);
        out[4 * c + 2] = uint8_t(a[0] ^ a[1] ^ gmul(a[2], 2) ^ gmul(a[3], 3) ^ key[4 * c + 2]);
        out[4 * c + 3] = uint8_t(gmul(a[0], 3) ^ a[1] ^ a[2] ^ gmul(a[3], 2) ^ key[4 * c + 3]);
    }
}

void softAesRoundBlock(const uint8_t in[16], const uint8_t key[16], uint8_t out[16])
{
    const __m128i r = softAesRound(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(key)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), r);
}

bool hasHardwareAes()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    return (ecx & bit_AES) != 0 && (ecx & bit_SSE4_1) != 0;
}

} // namespace cnaes
} // namespace corvex
