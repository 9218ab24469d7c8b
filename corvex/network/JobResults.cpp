/*
 * Collects shares from worker threads and hands them to one listener on the event loop. Producers
 * lock queueMutex, append a JobResult or GpuResultBundle to the single JobResultsPrivate and fire
 * its UvWakeup. onWakeup swaps both lists out, delivers the CPU shares at once and sends the GPU
 * bundles as one CheckWork to the libuv pool, where BundleChecker re-hashes each nonce and
 * onChecked delivers those under target. A generation counter, bumped by every setListener() and
 * stop(), makes stale wake-ups, checks and deliveries drop their results. The checking count lets
 * stop() wait for checks that read shared hashing state.
 */
#include "corvex/network/JobResults.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include <uv.h>

#include "corvex/network/GpuShareHashing.h"
#include "corvex/network/IJobResultListener.h"
#include "corvex/network/JobResult.h"
#include "corvex/runtime/IWakeupListener.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/UvWakeup.h"

namespace corvex {

namespace {

// Installed at start-up; each work item checks with its own copy.
GpuShareHashing installedHashing;


// Reads eight bytes as a little-endian integer: bytes 01 02 00 00 00 00 00 00 give 0x0201 = 513.
uint64_t readLE64(const uint8_t *bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }

    return value;
}


// Stores value as four little-endian bytes, the layout the nonce has in the blob: 0x12345678
// becomes 78 56 34 12.
void writeLE32(uint8_t *bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}


// Maps the job's backend field to a log tag: 1 and 2 select the two GPU tags, and any other value
// selects the CPU tag.
const char *backendTag(uint32_t backend)
{
    switch (backend) {
    case 1:
        return LogTag::opencl();

    case 2:
        return LogTag::nvidia();

    default:
        break;
    }

    return LogTag::cpu();
}


// Zeroed, 64-byte aligned memory of the algorithm's main memory size.
class AlignedBlock
{
public:
    // Rounds the size up to a multiple of 64, as aligned_alloc requires, with a minimum of 64: 0
    // gives 64 and 100 gives 128. A failed allocation leaves data() null, which the RandomX and
    // CryptoNight checks count as an error for every nonce.
    explicit AlignedBlock(size_t size) :
        m_size(std::max<size_t>((size + 63) & ~size_t(63), 64)),
        m_data(static_cast<uint8_t *>(std::aligned_alloc(64, m_size)))
    {
        if (m_data) {
            memset(m_data, 0, m_size);
        }
    }

    ~AlignedBlock() { std::free(m_data); }

    AlignedBlock(const AlignedBlock &)            = delete;
    AlignedBlock &operator=(const AlignedBlock &) = delete;

    uint8_t *data() const { return m_data; }
    size_t size() const   { return m_size; }

private:
    size_t m_size;
    uint8_t *m_data;
};


// Moves on at every start and stop; a check that finishes under another
// generation delivers nothing. Written on the loop thread only; pool threads
// read the atomic copy to stop checks whose results would be dropped.
uint64_t generation = 0;
std::atomic<uint64_t> liveGeneration{0};

// The checks running on pool threads, which stop() waits for: a check reads
// process-wide hashing state (the KawPow cache, the RandomX datasets) that
// the program frees once it has stopped the queue.
std::mutex checkMutex;
std::condition_variable checkDone;
// Number of onCheck calls in progress. It is changed and read only under checkMutex, and stop()
// waits for it to reach 0.
size_t checking = 0;


// The GPU candidates of one delivery pass, checked on a pool thread.
struct CheckWork
{
    uv_work_t req{};
    std::list<GpuResultBundle> bundles;
    bool hwAES = false;
    IJobResultListener *listener = nullptr;
    std::vector<JobResult> results;
    size_t errors = 0;
    // Generation of the queue that created this work; the results are dropped once the global
    // generation moves past it.
    uint64_t generation = 0;
    // A copy of installedHashing taken on the loop thread, so a later setHashing() does not affect
    // a check already queued.
    GpuShareHashing hashing;
};


class BundleChecker
{
public:
    explicit BundleChecker(CheckWork &work) : m_work(work), hashing(work.hashing) {}

    // False once the queue that asked for the check has stopped.
    bool wanted() const { return m_work.generation == liveGeneration.load(std::memory_order_relaxed); }

    // Dispatches by algorithm family. Argon2 candidates are never re-hashed and count as errors.
    // The RandomX and CryptoNight paths get scratch memory of the algorithm's l3() size, which is
    // freed when the case returns.
    void check(GpuResultBundle &bundle)
    {
        const Algorithm &algorithm = bundle.job.algorithm();

        switch (algorithm.family()) {
        case Algorithm::FAMILY_ARGON2:
            m_work.errors += bundle.nonces.size();
            return;

        case Algorithm::FAMILY_KAWPOW:
            checkKawPow(bundle);
            return;

        case Algorithm::FAMILY_RANDOM_X: {
            AlignedBlock memory(algorithm.l3());
            checkRandomX(bundle, memory);
            return;
        }

        default: {
            AlignedBlock memory(algorithm.l3());
            checkCryptoNight(bundle, memory);
            return;
        }
        }
    }

private:
    // Every KawPow function pointer must be installed; otherwise all nonces of the bundle count as
    // errors.
    void checkKawPow(GpuResultBundle &bundle)
    {
        Job &job = bundle.job;
        if (!hashing.kawpowMutex || !hashing.kawpowCache || !hashing.kawpowCacheInit || !hashing.kawpowCalculate) {
            m_work.errors += bundle.nonces.size();
            return;
        }

        // Epoch of the job's height: height 1,500,000 gives epoch 200.
        const uint32_t epoch = static_cast<uint32_t>(job.height() / JobResults::kKawPowEpochLength);

        for (uint32_t nonce : bundle.nonces) {
            if (!wanted()) {
                return;
            }
            // bundle.job is the bundle's own copy, so writing each nonce into its blob leaves the
            // worker's job untouched. The header and the 64-bit nonce are then read back from that
            // blob.
            writeLE32(job.blob() + job.nonceOffset(), nonce);

            uint8_t header[32];
            memcpy(header, job.blob(), sizeof(header));
            const uint64_t nonce64 = readLE64(job.blob() + 32);

            uint8_t hash[32]{};
            uint8_t mix[32]{};
            bool ready = false;
            {
                // The cache is process-wide, so preparing it for the epoch and hashing both happen
                // under one lock. If the cache cannot be made ready, the nonce counts as an error.
                std::lock_guard<std::mutex> lock(*hashing.kawpowMutex);
                ready = hashing.kawpowCacheInit(epoch);
                if (ready) {
                    hashing.kawpowCalculate(hashing.kawpowCache(), static_cast<uint32_t>(job.height()), header,
                                            nonce64, hash, mix);
                }
            }

            if (!ready) {
                ++m_work.errors;
                continue;
            }

            // Compares the hash's first eight bytes, read big-endian, against the target: after
            // the reversal, bytes 24-31 hold hash bytes 7 down to 0. A passing share keeps the
            // unreversed hash, the header, the mix and the 64-bit nonce from the blob.
            uint8_t reversed[32];
            std::reverse_copy(hash, hash + 32, reversed);
            if (readLE64(reversed + 24) < job.target()) {
                m_work.results.emplace_back(job, nonce64, hash, header, mix);
            }
            else {
                computeError(bundle);
            }
        }
    }

    // rxRelease is called exactly when a dataset was obtained, both on the failure path and after
    // the loop.
    void checkRandomX(GpuResultBundle &bundle, const AlignedBlock &memory)
    {
        Job &job = bundle.job;
        void *dataset = hashing.rxDataset && memory.data() ? hashing.rxDataset(job, 0) : nullptr;
        void *vm = dataset && hashing.rxVmCreate && hashing.rxCalculateHash
                       ? hashing.rxVmCreate(dataset, memory.data(), !m_work.hwAES, 0, 0)
                       : nullptr;
        if (!vm) {
            if (dataset && hashing.rxRelease) {
                hashing.rxRelease();
            }
            m_work.errors += bundle.nonces.size();
            return;
        }

        // The loop exits with break rather than return, so the VM is destroyed and the dataset
        // released even when the queue stops mid-bundle.
        for (uint32_t nonce : bundle.nonces) {
            if (!wanted()) {
                break;
            }
            writeLE32(job.blob() + job.nonceOffset(), nonce);

            uint8_t hash[32]{};
            hashing.rxCalculateHash(vm, job.blob(), job.size(), hash);
            checkHash(bundle, nonce, hash);
        }

        if (hashing.rxVmDestroy) {
            hashing.rxVmDestroy(vm);
        }
        if (hashing.rxRelease) {
            hashing.rxRelease();
        }
    }

    void checkCryptoNight(GpuResultBundle &bundle, const AlignedBlock &memory)
    {
        Job &job = bundle.job;
        // The hash function variant is chosen by hwAES. A missing function, a missing context
        // factory or missing scratch memory fails every nonce.
        const GpuShareHashing::CnHashFn fn =
            hashing.cnHashFind ? hashing.cnHashFind(job.algorithm(), m_work.hwAES ? 1 : 3, 0) : nullptr;
        if (!fn || !hashing.cnCtxCreate || !memory.data()) {
            m_work.errors += bundle.nonces.size();
            return;
        }

        // A single context spans the whole scratch block. It is released after the loop, which
        // exits by break for that reason.
        void *ctx[1] = {nullptr};
        hashing.cnCtxCreate(ctx, memory.data(), memory.size(), 1);

        for (uint32_t nonce : bundle.nonces) {
            if (!wanted()) {
                break;
            }
            writeLE32(job.blob() + job.nonceOffset(), nonce);

            uint8_t hash[32]{};
            fn(job.blob(), job.size(), hash, ctx, job.height());
            checkHash(bundle, nonce, hash);
        }

        if (hashing.cnCtxRelease) {
            hashing.cnCtxRelease(ctx, 1);
        }
    }

    // Accepts when the little-endian value of hash bytes 24-31 is below the target, the same
    // reading JobResult::actualDiff uses. For example, target 1000 accepts a tail of 999 and
    // rejects 1000.
    void checkHash(const GpuResultBundle &bundle, uint32_t nonce, const uint8_t *hash)
    {
        if (readLE64(hash + 24) >= bundle.job.target()) {
            computeError(bundle);
            return;
        }

        m_work.results.emplace_back(bundle.job, nonce, hash);
    }

    // Logs a candidate whose CPU hash misses the target as a compute error of its device, and
    // counts it.
    void computeError(const GpuResultBundle &bundle)
    {
        Logger::print(LogLevel::ERR, "%s \x1b[0;31mGPU #%u COMPUTE ERROR", backendTag(bundle.job.backend()),
                      bundle.deviceIndex);
        ++m_work.errors;
    }

    CheckWork &m_work;
    const GpuShareHashing &hashing;
};


class JobResultsPrivate;

// Guards the process-wide pointer and the queues: a producer that sees the
// queue keeps it alive until it has appended and sent the wake-up.
std::mutex queueMutex;
// The current queue, or null outside setListener()..stop(); it is read and replaced only under
// queueMutex.
JobResultsPrivate *instance = nullptr;


// Advances the loop-side counter and publishes it to the pool threads. It runs on the loop thread,
// when each queue is constructed and in stop().
uint64_t nextGeneration()
{
    liveGeneration.store(++generation, std::memory_order_relaxed);
    return generation;
}


// The live queue: two pending lists that producers fill under queueMutex and onWakeup drains on
// the loop thread. m_generation is taken from nextGeneration() when the object is built.
class JobResultsPrivate : public IWakeupListener
{
public:
    JobResultsPrivate(IJobResultListener *listener, bool hwAES) :
        m_hwAES(hwAES),
        m_listener(listener),
        m_wakeup(new UvWakeup(this))
    {}

    // Called with queueMutex held.
    void queue(JobResult &&result)
    {
        m_results.push_back(std::move(result));
        m_wakeup->send();
    }

    void queue(GpuResultBundle &&bundle)
    {
        m_bundles.push_back(std::move(bundle));
        m_wakeup->send();
    }

protected:
    // Swaps both lists out under the lock, so producers can keep appending while this pass
    // delivers.
    void onWakeup() override
    {
        std::list<JobResult> results;
        std::list<GpuResultBundle> bundles;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            results.swap(m_results);
            bundles.swap(m_bundles);
        }

        // The listener may stop the queue, which deletes this object: after
        // each call only locals are touched until the generation is checked.
        const uint64_t mine          = m_generation;
        IJobResultListener *listener = m_listener;
        for (const auto &result : results) {
            listener->onJobResult(result);
            if (corvex::generation != mine) {
                return;
            }
        }

        // Reaching this point means the generation is unchanged, so stop() has not deleted this
        // object and its members can still be read. The pass's bundles go to the pool as one
        // CheckWork; if queueing fails, they are dropped.
        if (!bundles.empty()) {
            auto *work       = new CheckWork();
            work->bundles    = std::move(bundles);
            work->hwAES      = m_hwAES;
            work->listener   = m_listener;
            work->generation = m_generation;
            work->hashing    = installedHashing;
            work->req.data   = work;

            if (uv_queue_work(uv_default_loop(), &work->req, onCheck, onChecked) != 0) {
                delete work;
            }
        }
    }

private:
    // Runs on a pool thread. The checking count that stop() waits on is raised around the whole
    // bundle loop, and the loop ends early once the generation moves.
    static void onCheck(uv_work_t *req)
    {
        {
            std::lock_guard<std::mutex> lock(checkMutex);
            ++checking;
        }
        auto *work = static_cast<CheckWork *>(req->data);
        BundleChecker checker(*work);
        for (auto &bundle : work->bundles) {
            if (!checker.wanted()) {
                break;
            }
            checker.check(bundle);
        }
        {
            std::lock_guard<std::mutex> lock(checkMutex);
            --checking;
        }
        checkDone.notify_all();
    }

    // Runs on the loop thread and owns the work from here on. A failed or cancelled request, a
    // stopped queue or a newer generation drops every result. The check is repeated after each
    // delivery because the listener may stop the queue.
    static void onChecked(uv_work_t *req, int status)
    {
        std::unique_ptr<CheckWork> work(static_cast<CheckWork *>(req->data));
        if (status != 0 || !instance || work->generation != corvex::generation) {
            return;
        }

        for (const auto &result : work->results) {
            work->listener->onJobResult(result);
            if (!instance || work->generation != corvex::generation) {
                return;
            }
        }
    }

    const bool m_hwAES;
    IJobResultListener *m_listener;
    std::list<JobResult> m_results;
    std::unique_ptr<UvWakeup> m_wakeup;
    std::list<GpuResultBundle> m_bundles;
    const uint64_t m_generation = nextGeneration();
};


// Appends to the live queue and sends the wake-up with queueMutex held; with no queue, the record
// is dropped.
template<typename T>
void queue(T &&record)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    if (instance) {
        instance->queue(std::forward<T>(record));
    }
}

} // namespace


// Stops and deletes any previous queue first, waiting for its checks. It then builds the new
// queue, which takes a fresh generation, and publishes it under the lock.
void JobResults::setListener(IJobResultListener *listener, bool hwAES)
{
    stop();

    auto *d = new JobResultsPrivate(listener, hwAES);

    std::lock_guard<std::mutex> lock(queueMutex);
    instance = d;
}


// Unpublishes the queue first so no producer can reach it. It then bumps the generation before
// deleting the queue, so onWakeup and onChecked see the change and stop touching it. The final
// wait runs even when no queue existed.
void JobResults::stop()
{
    JobResultsPrivate *d = nullptr;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        d        = instance;
        instance = nullptr;
    }

    if (d) {
        nextGeneration();
        delete d;
    }

    // A check under way ends at its next candidate.
    std::unique_lock<std::mutex> lock(checkMutex);
    checkDone.wait(lock, [] { return checking == 0; });
}


// The nonce is widened to 64 bits in the JobResult, and no signature is attached.
void JobResults::submit(const Job &job, uint32_t nonce, const uint8_t *result)
{
    submit(job, nonce, result, nullptr);
}


void JobResults::submit(const Job &job, uint32_t nonce, const uint8_t *result, const uint8_t *minerSignature)
{
    queue(JobResult(job, nonce, result, nullptr, nullptr, minerSignature));
}


// Queues a result with difficulty 0, the marker for a used-up nonce space.
void JobResults::done(const Job &job)
{
    queue(JobResult(job));
}


// A null or empty nonce array queues nothing. Otherwise the nonces are copied into the bundle
// along with a copy of the job.
void JobResults::submitBundle(const Job &job, const uint32_t *nonces, size_t count, uint32_t deviceIndex)
{
    if (!nonces || count == 0) {
        return;
    }

    queue(GpuResultBundle(job, nonces, count, deviceIndex));
}


// CheckWork objects created in onWakeup after this call copy the new services; checks already
// queued keep the copy they took.
void JobResults::setHashing(const GpuShareHashing &services)
{
    installedHashing = services;
}

} // namespace corvex
