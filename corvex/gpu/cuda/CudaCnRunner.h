#pragma once

#include "corvex/gpu/cuda/CudaBaseRunner.h"

namespace corvex {

// CryptoNight batches: "cnHash" over intensity nonces from the start nonce.
class CudaCnRunner : public CudaBaseRunner
{
public:
    using CudaBaseRunner::CudaBaseRunner;

    bool run(uint32_t startNonce, uint32_t *count, uint32_t *nonces) override;
};

} // namespace corvex
