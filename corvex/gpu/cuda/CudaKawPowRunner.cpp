/*
 * Runs KawPow hash batches on one CUDA context through the plug-in. set() lets the base runner
 * take the job and keeps the worker's blob. Under KawPowCache::mutex it makes the shared cache
 * hold the job's epoch, then hands the light cache, DAG prefix and DAG size to kawPowPrepare.
 * run() hashes one batch from that blob and records the hashes a stop left undone.
 * processedHashes() subtracts them from the intensity.
 */
#include "corvex/gpu/cuda/CudaKawPowRunner.h"

#include <mutex>

#include "corvex/gpu/KawPowCache.h"
#include "corvex/network/Job.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

size_t CudaKawPowRunner::processedHashes() const
{
    // Floored at 0 rather than wrapping: intensity 1000 with 200 skipped gives 800, and a skip
    // count above the intensity gives 0.
    const size_t total = intensity();
    return m_skippedHashes < total ? total - m_skippedHashes : 0;
}


bool CudaKawPowRunner::run(uint32_t, uint32_t *count, uint32_t *nonces)
{
    // Zeroed before each batch so processedHashes() counts this batch only.
    m_skippedHashes = 0;
    return check(CudaLib::kawPowHash(m_ctx, m_jobBlob, m_target, count, nonces, &m_skippedHashes));
}


bool CudaKawPowRunner::set(const Job &job, uint8_t *blob)
{
    if (!CudaBaseRunner::set(job, blob)) {
        return false;
    }
    m_jobBlob = blob;

    // Integer division, so every height inside one kEpochLength span gives the same epoch and the
    // same DAG.
    const uint32_t epoch = static_cast<uint32_t>(job.height() / KawPowCache::kEpochLength);
    bool prepared        = false;
    uint64_t elapsed     = 0;
    {
        // Held across the plug-in's read: the share checks may switch the
        // cache to another epoch meanwhile.
        std::lock_guard<std::mutex> lock(KawPowCache::mutex);
        KawPowCache &cache = KawPowCache::instance;
        if (cache.init(epoch)) {
            const double t0 = SteadyClock::milliseconds();
            prepared = CudaLib::kawPowPrepare(m_ctx, cache.data(), cache.size(), cache.dagItems.data(),
                                              KawPowCache::dagSize(epoch), job.height(), KawPowCache::dagSizes());
            elapsed = static_cast<uint64_t>(SteadyClock::milliseconds() - t0);
        }
    }

    // A failed cache init also lands here, because prepared stays false; the text then comes from
    // the context and may be null.
    if (!prepared) {
        const char *text = CudaLib::lastError(m_ctx);
        Logger::print(LogLevel::ERR, "%s \x1b[0;33mKawPow\x1b[0m\x1b[0;31m failed to initialize DAG: \x1b[0m\x1b[1;31m%s\x1b[0m",
                      LogTag::nvidia(), text ? text : "");
        return false;
    }

    // Only DAG builds longer than a second are logged.
    if (elapsed > 1000) {
        Logger::print(LogLevel::INFO,
                      "%s \x1b[0;33mKawPow\x1b[0m DAG for epoch \x1b[1;37m%u\x1b[0m calculated \x1b[0;37m(%llums)\x1b[0m",
                      LogTag::nvidia(), epoch, static_cast<unsigned long long>(elapsed));
    }
    return true;
}


void CudaKawPowRunner::jobEarlyNotification(const Job &)
{
    CudaLib::kawPowStopHash(m_ctx);
}

} // namespace corvex
