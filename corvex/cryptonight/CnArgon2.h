#pragma once
// Argon2id entries with the CryptoNight entry type: fixed parameters per algorithm, the lane input
// as password, its first 16 bytes as salt, the first context's memory as the work area.

#include <cstddef>
#include <cstdint>

#include "corvex/cryptonight/CnCtx.h"

namespace argon2 {

// Defined for Algorithm::AR2_CHUKWA, AR2_CHUKWA_V2 and AR2_WRKZ. height is not used.
template<uint32_t ALGO>
void single_hash(const uint8_t *input, size_t size, uint8_t *output, corvex::cryptonight_ctx **ctx, uint64_t height);

} // namespace argon2
