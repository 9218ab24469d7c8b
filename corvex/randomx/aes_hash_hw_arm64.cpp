// Hardware instances of the AES functions on the ARMv8 cryptographic extension. This file alone is
// compiled for the extension; callers check hasHardwareAes() before using kind 0.

#if defined(__aarch64__)

#include "corvex/randomx/aes_hash.h"

#include <arm_neon.h>
#include <sys/auxv.h>

#ifndef HWCAP_AES
#define HWCAP_AES (1 << 3)
#endif

#pragma GCC push_options
#pragma GCC target("+crypto")

#include "corvex/randomx/aes_hash_impl.h"

namespace randomx {

namespace {

inline uint8x16_t toNeon(AesBlock v) { return vld1q_u8(reinterpret_cast<const uint8_t *>(&v)); }

inline AesBlock fromNeon(uint8x16_t v)
{
    AesBlock out;
    vst1q_u8(reinterpret_cast<uint8_t *>(&out), v);
    return out;
}

// One AES middle round. AESE with a zero key is ShiftRows and SubBytes, AESMC MixColumns; AESD and
// AESIMC are the inverse steps. The round key is XORed last.
struct HardAes
{
    static AesBlock enc(AesBlock state, AesBlock key)
    {
        const uint8x16_t zero = vdupq_n_u8(0);
        return fromNeon(veorq_u8(vaesmcq_u8(vaeseq_u8(toNeon(state), zero)), toNeon(key)));
    }
    static AesBlock dec(AesBlock state, AesBlock key)
    {
        const uint8x16_t zero = vdupq_n_u8(0);
        return fromNeon(veorq_u8(vaesimcq_u8(vaesdq_u8(toNeon(state), zero)), toNeon(key)));
    }
};

} // namespace

QS_AES_HARDWARE_INSTANCES(HardAes)

} // namespace randomx

#pragma GCC pop_options

namespace randomx {

bool hasHardwareAes()
{
    return (getauxval(AT_HWCAP) & HWCAP_AES) != 0;
}

} // namespace randomx

#endif
