// Hardware-AES flavour of every CryptoNight hash; this file is built with the aes target.
#define CN_IMPL_NAMESPACE cnhw
#define CN_SOFT false
#include "corvex/cryptonight/CnHashFn.h"
#include "corvex/cryptonight/CnHashImpl.h"
#include "corvex/cryptonight/CnFlavour.inc"

namespace corvex {
namespace cnaes {

void hwAesRoundBlock(const uint8_t in[16], const uint8_t key[16], uint8_t out[16])
{
    const __m128i r = _mm_aesenc_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(key)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), r);
}

} // namespace cnaes
} // namespace corvex
