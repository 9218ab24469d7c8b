#include "corvex/gpu/cuda/CudaRxRunner.h"

#include "corvex/gpu/cuda/CudaLaunchData.h"
#include "corvex/network/Job.h"
#include "corvex/randomx/Rx.h"
#include "corvex/randomx/RxDataset.h"
#include "corvex/randomx/variant_config.h"

namespace corvex {

CudaRxRunner::CudaRxRunner(size_t id, const CudaLaunchData &data) :
    CudaBaseRunner(id, data),
    m_datasetHost(data.thread.datasetHost() > 0)
{
    const uint32_t log2Scratchpad = static_cast<uint32_t>(__builtin_ctz(randomx::configFor(data.algorithm.id())->scratchpadL3));
    uint64_t intensity            = CudaBaseRunner::intensity();
    intensity &= (uint64_t(1) << (64 - log2Scratchpad)) - 1;
    m_intensity = static_cast<size_t>(intensity - intensity % 32);
}


bool CudaRxRunner::run(uint32_t startNonce, uint32_t *count, uint32_t *nonces)
{
    return check(CudaLib::rxHash(m_ctx, startNonce, m_target, count, nonces));
}


bool CudaRxRunner::set(const Job &job, uint8_t *blob)
{
    if (!CudaBaseRunner::set(job, blob)) {
        return false;
    }
    if (m_ready) {
        return true;
    }

    const RxDataset *dataset = Rx::dataset(job, 0);
    m_ready = check(CudaLib::rxPrepare(m_ctx, dataset ? dataset->raw() : nullptr, dataset ? dataset->size(false) : 0,
                                       m_datasetHost, static_cast<uint32_t>(m_intensity)));
    return m_ready;
}

} // namespace corvex
