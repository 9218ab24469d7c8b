#include "corvex/gpu/cuda/CudaWorker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "corvex/backend/IMiner.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/gpu/cuda/CudaCnRunner.h"
#include "corvex/gpu/cuda/CudaDevice.h"
#include "corvex/gpu/cuda/CudaKawPowRunner.h"
#include "corvex/gpu/cuda/CudaRxRunner.h"
#include "corvex/network/JobResults.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

std::atomic<bool> backendReady{ false };

constexpr uint32_t kBackend = NonceAllocator::CUDA;
constexpr int kWaitMs       = 200;


uint64_t sequence()
{
    return NonceAllocator::sequence(kBackend);
}


bool canMine()
{
    return !NonceAllocator::isPaused() && CudaWorker::isReady();
}


ICudaRunner *makeRunner(size_t id, const CudaLaunchData &data)
{
    switch (data.algorithm.family()) {
    case Algorithm::FAMILY_ARGON2:
        return nullptr;

    case Algorithm::FAMILY_KAWPOW:
        return new CudaKawPowRunner(id, data);

    case Algorithm::FAMILY_RANDOM_X:
        return new CudaRxRunner(id, data);

    default:
        return new CudaCnRunner(id, data);
    }
}


} // namespace


CudaWorker::CudaWorker(size_t id, const CudaLaunchData &data) :
    GpuWorkerBase(id, data.affinity, -1, data.device->index()),
    m_data(data)
{
    m_runner.reset(makeRunner(id, m_data));
    if (m_runner && !m_runner->init()) {
        m_runner.reset();
    }
}


CudaWorker::~CudaWorker() = default;


uint32_t CudaWorker::intensity() const
{
    return m_runner ? static_cast<uint32_t>(m_runner->batchSize()) : 0;
}


void CudaWorker::jobEarlyNotification(const Job &job)
{
    if (m_runner) {
        m_runner->jobEarlyNotification(job);
    }
}


void CudaWorker::start()
{
    while (sequence() > 0) {
        if (!canMine()) {
            do {
                std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
            } while (!canMine() && sequence() > 0);

            if (sequence() == 0) {
                break;
            }
            if (!consumeJob()) {
                return;
            }
        }

        // A pause (the flag alone, as when the nonce space is used up) ends
        // the launches at the end of the round under way.
        while (m_job.sequence() == sequence() && canMine()) {
            uint32_t count                   = 0;
            uint32_t nonces[CudaLib::kNonces] = {};
            if (!m_runner->run(m_job.nonceValue(0), &count, nonces)) {
                return;
            }

            // The array holds kNonces: a plug-in that counts more found
            // them, but only these were written.
            count = std::min(count, CudaLib::kNonces);
            if (count > 0) {
                JobResults::submitBundle(m_job.current(), nonces, count, deviceIndex());
            }

            if (m_job.sequence() == sequence() && !m_job.nextBatch(static_cast<uint32_t>(m_runner->intensity()))) {
                JobResults::done(m_job.current());
            }

            if (canMine()) {
                addHashes(m_runner->processedHashes());
                m_smoother.add(hashCount(), static_cast<uint64_t>(SteadyClock::milliseconds()));
                storeStats();
            }

            std::this_thread::yield();
        }

        // Paused: the wait at the top takes the job up again on resume.
        if (canMine() && !consumeJob()) {
            return;
        }
    }
}


void CudaWorker::setReady(bool ready)
{
    backendReady.store(ready, std::memory_order_release);
}


bool CudaWorker::isReady()
{
    return backendReady.load(std::memory_order_acquire);
}


bool CudaWorker::consumeJob()
{
    for (;;) {
        const uint64_t current = sequence();
        if (current == 0) {
            return false;
        }

        const Job job = m_data.miner->job();
        m_job.setSequence(current);

        if (!job.isEqual(m_job.current()) && !m_job.resumeUser(job)) {
            m_job.save(job, static_cast<uint32_t>(m_runner->intensity()), kBackend);
        }

        // What the job needs is being made (a new RandomX seed's dataset):
        // wait for it, or take the newer job that replaces this one.
        while (!m_runner->isReady(m_job.current()) && sequence() == current) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
        }
        if (sequence() != current) {
            continue;
        }

        return m_runner->set(m_job.current(), m_job.blob());
    }
}

} // namespace corvex
