/*
 * Runs one OpenCL mining thread: the constructor picks and builds a runner for the algorithm
 * family, and start loops over rounds until the OpenCL job sequence reads 0. consumeJob copies the
 * miner's current job into m_job and loads it into the runner. Each round runs the runner, submits
 * found nonces, advances the nonce range and updates the hash statistics. Workers on one device
 * share an OclSharedData for pacing, and all workers share the backendReady flag.
 */
#include "corvex/gpu/opencl/OclWorker.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "corvex/backend/IMiner.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/gpu/opencl/OclBaseRunner.h"
#include "corvex/gpu/opencl/OclSharedData.h"
#include "corvex/gpu/opencl/runners/OclCnRunner.h"
#include "corvex/gpu/opencl/runners/OclKawPowRunner.h"
#include "corvex/gpu/opencl/runners/OclRandomxVmRunner.h"
#include "corvex/network/JobResults.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

// Shared by every worker; it stays false until the backend stores true, and canMine is false until
// then.
std::atomic<bool> backendReady{ false };

constexpr uint32_t kBackend = NonceAllocator::OPENCL;
constexpr int kWaitMs       = 200;


// The OpenCL job sequence; a value of 0 tells every loop here to stop.
uint64_t sequence()
{
    return NonceAllocator::sequence(kBackend);
}


bool canMine()
{
    return !NonceAllocator::isPaused() && OclWorker::isReady();
}


OclBaseRunner *makeRunner(size_t id, const OclLaunchData &data)
{
    // A null result leaves selfTest false. Every family not listed gets the CryptoNight runner.
    switch (data.algorithm.family()) {
    case Algorithm::FAMILY_ARGON2:
    case Algorithm::FAMILY_GHOSTRIDER:
    case Algorithm::FAMILY_UNKNOWN:
        return nullptr;

    case Algorithm::FAMILY_KAWPOW:
        return new OclKawPowRunner(id, data);

    case Algorithm::FAMILY_RANDOM_X:
        // The VM runner on every device: there is no machine-code runner here.
        return new OclRandomxVmRunner(id, data);

    default:
        return new OclCnRunner(id, data);
    }
}

} // namespace


OclWorker::OclWorker(size_t id, const OclLaunchData &data) :
    GpuWorkerBase(id, data.affinity, -1, data.device.index()),
    m_data(data),
    m_miner(data.miner),
    m_shared(OclSharedData::get(data.device.index()))
{
    try {
        // init creates the buffers before build binds kernels to them. Any exception drops the
        // runner, so the worker fails its self-test.
        m_runner.reset(makeRunner(id, m_data));
        if (m_runner) {
            m_runner->init();
            m_runner->build();
        }
    }
    catch (const std::exception &e) {
        printError(id, e.what());
        m_runner.reset();
    }
}


OclWorker::~OclWorker() = default;


uint32_t OclWorker::intensity() const
{
    return m_runner ? m_runner->roundSize() : 0;
}


void OclWorker::jobEarlyNotification(const Job &job)
{
    if (!m_runner) {
        return;
    }
    try {
        m_runner->jobEarlyNotification(job);
    }
    catch (const std::exception &e) {
        printError(id(), e.what());
    }
}


void OclWorker::start()
{
    uint32_t results[0x100];

    while (sequence() > 0) {
        if (!canMine()) {
            // Paused or not ready: reset the shared resume counter, then poll every kWaitMs until
            // mining may go on or the sequence reaches 0. A failed job load ends the worker.
            m_shared.setResumeCounter(0);
            do {
                std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
            } while (!canMine() && sequence() > 0);

            if (sequence() == 0) {
                break;
            }
            m_shared.resumeDelay();
            if (!consumeJob()) {
                return;
            }
        }

        // A pause (the flag alone, as when the nonce space is used up) ends
        // the launches at the end of the round under way.
        while (m_job.sequence() == sequence() && canMine()) {
            m_shared.adjustDelay();
            const double t0 = SteadyClock::milliseconds();

            try {
                m_runner->run(m_job.nonceValue(0), results);
            }
            catch (const std::exception &e) {
                printError(id(), e.what());
                return;
            }

            // The runner leaves the number of found nonces in results[0xFF], and that count goes
            // to submitBundle with the array.
            if (results[0xFF] > 0) {
                JobResults::submitBundle(m_job.current(), results, results[0xFF], deviceIndex());
            }

            // While the job is still current, a failure of nextBatch to reserve another roundSize
            // range reports the job done.
            if (m_job.sequence() == sequence() && !m_job.nextBatch(m_runner->roundSize())) {
                JobResults::done(m_job.current());
            }

            // Stats are counted only while mining goes on, so a round that ended in a pause adds
            // no hashes.
            if (canMine()) {
                const double now = SteadyClock::milliseconds();
                addHashes(m_runner->processedHashes());
                m_smoother.add(hashCount(), static_cast<uint64_t>(now));
                m_shared.setRunTime(static_cast<uint64_t>(now - t0));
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


void OclWorker::setReady(bool ready)
{
    backendReady.store(ready, std::memory_order_release);
}


bool OclWorker::isReady()
{
    return backendReady.load(std::memory_order_acquire);
}


void OclWorker::printError(size_t id, const char *error)
{
    Logger::print(LogLevel::ERR,
                  "%s\x1b[0;31m thread \x1b[0m\x1b[1;31m#%zu\x1b[0m\x1b[0;31m failed with error \x1b[0m\x1b[1;31m%s\x1b[0m",
                  LogTag::opencl(), id, error);
}


bool OclWorker::consumeJob()
{
    for (;;) {
        // Each pass reads the sequence once, so a newer job that arrives during the wait below
        // restarts the pass with that job.
        const uint64_t current = sequence();
        if (current == 0) {
            return false;
        }

        const Job job = m_miner->job();
        m_job.setSequence(current);

        // An unchanged job keeps its nonce position. A different job is resumed by resumeUser when
        // it can be; otherwise it is saved afresh with the runner's round size.
        if (!job.isEqual(m_job.current()) && !m_job.resumeUser(job)) {
            m_job.save(job, m_runner->roundSize(), kBackend);
        }

        // What the job needs is being made (a new RandomX seed's dataset):
        // wait for it, or take the newer job that replaces this one.
        while (!m_runner->isReady(m_job.current()) && sequence() == current) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
        }
        if (sequence() != current) {
            continue;
        }

        try {
            // A failed load returns false, which ends start.
            m_runner->set(m_job.current(), m_job.blob());
        }
        catch (const std::exception &e) {
            printError(id(), e.what());
            return false;
        }
        return true;
    }
}

} // namespace corvex
