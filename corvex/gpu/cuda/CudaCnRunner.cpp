/*
 * Runs one CryptoNight batch through the plug-in with the height and target that set stored.
 */
#include "corvex/gpu/cuda/CudaCnRunner.h"

namespace corvex {

bool CudaCnRunner::run(uint32_t startNonce, uint32_t *count, uint32_t *nonces)
{
    return check(CudaLib::cnHash(m_ctx, startNonce, m_height, m_target, count, nonces));
}

} // namespace corvex
