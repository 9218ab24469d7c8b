#include "corvex/gpu/cuda/CudaRxRunner.h"

#include <chrono>
#include <thread>

#include "corvex/gpu/cuda/CudaLaunchData.h"
#include "corvex/network/Job.h"
#include "corvex/rx/Rx.h"
#include "corvex/rx/RxDataset.h"
#include "corvex/randomx/variant_config.h"

namespace corvex {

namespace {

// The dataset the miner's RandomX manager has for the job's seed, held when ready.
CudaRxRunner::DatasetView rxAcquire(const Job &job)
{
    CudaRxRunner::DatasetView view;
    const RxDataset *dataset = Rx::acquire(job, 0);
    view.ready               = dataset != nullptr;
    view.memory              = dataset ? dataset->raw() : nullptr;
    view.size                = view.memory ? dataset->size(false) : 0;
    return view;
}


void rxRelease()
{
    Rx::release();
}


CudaRxRunner::DatasetSource datasetSource = rxAcquire;
void (*datasetRelease)()                  = rxRelease;


// The job's dataset held while this lives: no build rewrites it meanwhile.
class Hold
{
public:
    explicit Hold(const Job &job) :
        m_view(datasetSource(job)),
        m_release(m_view.ready ? datasetRelease : nullptr)
    {}
    ~Hold()
    {
        if (m_release) {
            m_release();
        }
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

    const CudaRxRunner::DatasetView &view() const { return m_view; }

private:
    CudaRxRunner::DatasetView m_view;
    void (*m_release)();
};

} // namespace


void CudaRxRunner::setDatasetSource(DatasetSource source, void (*release)())
{
    datasetSource  = source ? source : rxAcquire;
    datasetRelease = source ? release : rxRelease;
}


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
    // The plug-in may read the memory it was handed while it hashes (with
    // dataset_host always): held for the batch. Over host memory, a batch
    // whose seed's dataset is not the one handed over finds nothing.
    const Hold hold(m_job);
    m_skipped = m_datasetHost && (!hold.view().memory || hold.view().memory != m_prepared);
    if (m_skipped) {
        *count = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    return check(CudaLib::rxHash(m_ctx, startNonce, m_target, count, nonces));
}


bool CudaRxRunner::isReady(const Job &job) const
{
    // A copy on the device outlives the host dataset's next build.
    if (m_ready && !m_datasetHost && job.seed() == m_seed) {
        return true;
    }
    return Hold(job).view().ready;
}


bool CudaRxRunner::set(const Job &job, uint8_t *blob)
{
    if (!CudaBaseRunner::set(job, blob)) {
        return false;
    }

    m_job = job;
    // Held while the plug-in takes it (copies it, or maps it with dataset_host).
    const Hold hold(job);
    const DatasetView &view = hold.view();
    if (m_ready && job.seed() == m_seed && (!m_datasetHost || !view.ready || view.memory == m_prepared)) {
        return true;
    }

    // A build began since the worker asked: the device keeps what it has,
    // and the newer job follows.
    if (!view.ready) {
        if (!m_ready) {
            printError(m_threadId, "RandomX dataset is not available");
        }
        return m_ready;
    }

    m_ready = check(CudaLib::rxPrepare(m_ctx, view.memory, view.size, m_datasetHost, static_cast<uint32_t>(m_intensity)));
    m_seed     = m_ready ? job.seed() : std::vector<uint8_t>();
    m_prepared = m_ready ? view.memory : nullptr;
    return m_ready;
}

} // namespace corvex
