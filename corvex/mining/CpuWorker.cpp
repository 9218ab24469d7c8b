#include "corvex/mining/CpuWorker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sched.h>
#include <thread>

#include "corvex/backend/BenchmarkSession.h"
#include "corvex/backend/IMiner.h"
#include "corvex/backend/MemoryBlock.h"
#include "corvex/backend/NonceAllocator.h"
#include "corvex/cryptonight/CnCtx.h"
#include "corvex/cryptonight/CnHash.h"
#include "corvex/ghostrider/GhostRider.h"
#include "corvex/mining/CpuSelfTestData.h"
#include "corvex/network/JobResults.h"
#include "corvex/rx/Rx.h"
#include "corvex/rx/RxCache.h"
#include "corvex/rx/RxDataset.h"
#include "corvex/rx/RxVm.h"
#include "corvex/randomx/randomx.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

namespace {

constexpr uint32_t kReserveCount = 0x8000;
constexpr auto kIdleStep         = std::chrono::milliseconds(20);

uint64_t resultValue(const uint8_t *hash)
{
    uint64_t value;
    memcpy(&value, hash + 24, sizeof(value));
    return value;
}

bool isRunning()
{
    return NonceAllocator::sequence(NonceAllocator::CPU) != 0;
}

// XORs the run's hash sum so far into the first 8 bytes of every lane's blob.
void chainBenchmarkSum(uint8_t *blobs, size_t size, size_t lanes)
{
    const uint64_t sum = BenchmarkSession::hashSum();
    for (size_t i = 0; i < lanes; ++i) {
        uint64_t head;
        memcpy(&head, blobs + i * size, sizeof(head));
        head ^= sum;
        memcpy(blobs + i * size, &head, sizeof(head));
    }
}

} // namespace


template<size_t N>
CpuWorker<N>::CpuWorker(size_t id, const CpuLaunchData &data) :
    WorkerBase(id, data.affinity, data.priority),
    m_algorithm(data.algorithm),
    m_assembly(data.assembly),
    m_hwAES(data.hwAES),
    m_yield(data.yield),
    m_av(data.av()),
    m_miner(data.miner),
    m_profileThreads(data.threads),
    m_scratchpad(Algorithm::l3(data.algorithm.id()))
{
    m_memory       = new MemoryBlock(N * m_scratchpad, data.hugePages, false, true, m_node, 64);
    m_helperThread = ghostrider::createHelperThread(data.affinity, data.priority, data.affinities);
}


template<size_t N>
CpuWorker<N>::~CpuWorker()
{
    RxVm::destroy(m_vm);
    CnCtx::release(m_ctx, N);
    delete m_memory;
    ghostrider::destroyHelperThread(m_helperThread);
}


template<size_t N>
void CpuWorker<N>::hashrateData(uint64_t &hashCount, uint64_t &, uint64_t &rawHashes) const
{
    hashCount = rawHashes = this->hashCount();
}


// The registry's entries for three to five lanes produce no hashes: such
// workers hash their lanes one by one with the one-lane entry.
template<size_t N>
CnHashFn CpuWorker<N>::fn(const Algorithm &algorithm) const
{
    const CnHashKind kind = N <= 2 ? m_av : cnHashKind(1, m_hwAES);
    return CnHashRegistry::find(algorithm, kind, static_cast<int>(m_assembly));
}


template<size_t N>
void CpuWorker<N>::hashLanes(CnHashFn hash, const uint8_t *input, size_t size, uint64_t height)
{
    if (N <= 2) {
        hash(input, size, m_hash, m_ctx, height);
        return;
    }
    for (size_t i = 0; i < N; ++i) {
        hash(input + i * size, size, m_hash + 32 * i, m_ctx + i, height);
    }
}


template<size_t N>
bool CpuWorker<N>::isReady() const
{
    if (m_memory->data()) {
        return true;
    }
    Logger::print(LogLevel::ERR, "%s \x1b[1;31mthread #%zu can't get %zu KB of hashing memory\x1b[0m", LogTag::cpu(),
                  id(), N * m_scratchpad / 1024);
    return false;
}


template<size_t N>
bool CpuWorker<N>::allocateCnCtx()
{
    if (!m_ctx[0]) {
        CnCtx::create(m_ctx, m_memory->data(), m_scratchpad, N);
    }
    return true;
}


// Sets the virtual machine up for the current job's dataset, waiting while it is built. A job
// that comes meanwhile replaces the one waited for: the queue builds only the newest seed.
template<size_t N>
bool CpuWorker<N>::allocateRandomXVm()
{
    RxDataset *dataset = Rx::acquire(m_job.current(), m_node);
    while (!dataset) {
        std::this_thread::sleep_for(kIdleStep);
        if (!isRunning()) {
            return false;
        }
        if (m_job.sequence() != NonceAllocator::sequence(NonceAllocator::CPU)) {
            takeJob();
            if (!isRandomX()) {
                return true;   // the start loop sees a job of another family or size
            }
        }
        dataset = Rx::acquire(m_job.current(), m_node);
    }

    bool made = true;
    if (!m_vm) {
        uint8_t *scratchpad = m_memory->isHugePages() ? m_memory->data() : dataset->tryAllocateScratchpad();
        if (!scratchpad) {
            scratchpad = m_memory->data();
        }
        int32_t assembly = static_cast<int32_t>(m_assembly);
        m_vm             = RxVm::create(dataset, scratchpad, !m_hwAES, assembly, m_node);
        made             = m_vm != nullptr;
    }
    else if (!dataset->get() && m_job.current().seed() != m_seed) {
        randomx::setVmCache(m_vm, dataset->cache()->get());
    }
    Rx::release();

    if (!made) {
        Logger::print(LogLevel::ERR, "%s \x1b[1;31mthread #%zu can't make its RandomX virtual machine, it stops\x1b[0m",
                      LogTag::cpu(), id());
        return false;
    }
    m_seed = m_job.current().seed();
    return true;
}


// Takes the miner's current job (a job it had before resumes its nonces).
template<size_t N>
void CpuWorker<N>::takeJob()
{
    const Job job = m_miner->job();
    m_job.setSequence(NonceAllocator::sequence(NonceAllocator::CPU));

    if (!m_job.current().isEqual(job) && !m_job.resumeUser(job)) {
        m_job.save(job, kReserveCount, NonceAllocator::CPU);
    }
}


// Whether the current job is RandomX of this worker's scratchpad size.
template<size_t N>
bool CpuWorker<N>::isRandomX() const
{
    const Algorithm &algorithm = m_job.current().algorithm();
    return algorithm.isValid() && Algorithm::l3(algorithm.id()) == m_scratchpad &&
           algorithm.family() == Algorithm::FAMILY_RANDOM_X;
}


// Takes the current job when it changed; false when the worker must stop.
template<size_t N>
bool CpuWorker<N>::consumeJob()
{
    if (!isRunning()) {
        return true;
    }

    takeJob();

    if (!m_job.current().algorithm().isValid() || Algorithm::l3(m_job.current().algorithm().id()) != m_scratchpad) {
        return true;
    }
    if (m_job.current().algorithm().family() == Algorithm::FAMILY_RANDOM_X) {
        return allocateRandomXVm();
    }
    return allocateCnCtx();
}


// One hash of every lane of the active job and the next nonces. signature:
// the 64 bytes signed for lane 0's hashed blob, when the job asks for one.
// chain: a one-thread benchmark, whose sum so far goes into each blob just
// before the blob is hashed. RandomX hashes in a pipeline (each call takes the
// next blob and gives the previous hash), so there the sum goes in after the
// pipeline's first blob: a pipeline started again mid-run (a pause, a new
// hand-over of the same job) hashes the same chain as one that ran through.
template<size_t N>
typename CpuWorker<N>::Round CpuWorker<N>::hashRound(bool &first, uint64_t (&tempHash)[8], uint8_t *signature,
                                                     bool &signed_, bool chain)
{
    const Job &job = m_job.current();
    uint8_t *blob  = m_job.blob();
    const size_t size = job.size();
    signed_ = false;

    switch (job.algorithm().family()) {
    case Algorithm::FAMILY_RANDOM_X: {
        // Held for the round: no build rewrites the cache or dataset under the hash. Once a new
        // seed is asked for, the job waits (in consumeJob) for the one that follows.
        if (m_seed != job.seed() || !Rx::acquire(job, m_node)) {
            return STALE;
        }
        struct Hold
        {
            ~Hold() { Rx::release(); }
        } hold;

        uint8_t *field = blob + job.nonceOffset() + 4;
        if (first) {
            if (job.hasMinerSignature()) {
                job.generateMinerSignature(blob, size, field);
            }
            randomx::calculateHashFirst(m_vm, tempHash, blob, size);
            first = false;
        }
        if (!m_job.nextRound(kReserveCount)) {
            return EXHAUSTED;
        }
        if (chain) {
            chainBenchmarkSum(blob, size, N);
        }
        if (job.hasMinerSignature()) {
            memcpy(signature, field, Job::kSignatureSize);
            signed_ = true;
            job.generateMinerSignature(blob, size, field);
        }
        randomx::calculateHashNext(m_vm, tempHash, blob, size, m_hash);
        return HASHED;
    }

    case Algorithm::FAMILY_GHOSTRIDER:
        if (N != ghostrider::kLanes) {
            return UNUSABLE;
        }
        if (chain) {
            chainBenchmarkSum(blob, size, N);
        }
        ghostrider::hash(blob, size, m_hash, m_ctx, m_helperThread, true);
        break;

    default: {
        const CnHashFn hash = fn(job.algorithm());
        if (!hash) {
            return UNUSABLE;
        }
        if (chain) {
            chainBenchmarkSum(blob, size, N);
        }
        hashLanes(hash, blob, size, job.height());
        break;
    }
    }

    return m_job.nextRound(kReserveCount) ? HASHED : EXHAUSTED;
}


template<size_t N>
void CpuWorker<N>::start()
{
    uint8_t signature[Job::kSignatureSize];

    while (isRunning()) {
        if (NonceAllocator::isPaused()) {
            do {
                std::this_thread::sleep_for(kIdleStep);
            } while (NonceAllocator::isPaused() && isRunning());

            if (!isRunning()) {
                break;
            }
            if (!consumeJob()) {
                return;
            }
        }

        alignas(16) uint64_t tempHash[8]{};
        bool first = true;

        while (m_job.sequence() == NonceAllocator::sequence(NonceAllocator::CPU)) {
            const Job &job = m_job.current();
            if (Algorithm::l3(job.algorithm().id()) != m_scratchpad) {
                // A job of another scratchpad size is not ours: wait for the backend to restart us.
                std::this_thread::sleep_for(kIdleStep);
                break;
            }

            uint32_t nonces[N];
            for (size_t i = 0; i < N; ++i) {
                nonces[i] = m_job.nonceValue(i);
            }

            // A benchmark job: this thread is done once every lane has
            // reached the run size. A single thread chains its hashes.
            const uint32_t benchSize = job.benchSize();
            if (benchSize && *std::min_element(nonces, nonces + N) >= benchSize) {
                BenchmarkSession::onThreadDone();
                return;
            }

            bool signed_       = false;
            const Round result = hashRound(first, tempHash, signature, signed_, benchSize != 0 && m_profileThreads == 1);
            if (result == STALE) {
                std::this_thread::sleep_for(kIdleStep);
                if (!consumeJob()) {
                    return;
                }
                first = true;
                continue;
            }
            if (result == UNUSABLE) {
                std::this_thread::sleep_for(kIdleStep);
                break;
            }
            if (result == EXHAUSTED) {
                JobResults::done(job);
                break;
            }

            for (size_t i = 0; i < N; ++i) {
                if (benchSize) {
                    if (nonces[i] < benchSize) {
                        BenchmarkSession::addHash(m_hash + 32 * i);
                    }
                }
                else if (resultValue(m_hash + 32 * i) < job.target()) {
                    JobResults::submit(job, nonces[i], m_hash + 32 * i, signed_ ? signature : nullptr);
                }
            }

            addHashes(N);
            if (m_yield) {
                sched_yield();
            }
        }

        if (!consumeJob()) {
            return;
        }
    }
}


template<size_t N>
bool CpuWorker<N>::verify(const Algorithm &algorithm)
{
    const selftest::Answer *answer = selftest::answer(algorithm.id());
    const CnHashFn hash            = fn(algorithm);
    if (!answer || !hash) {
        return false;
    }

    // Lane i hashes input 0, or input 1 on odd lanes when its answer is published.
    uint8_t input[N * selftest::kInputSize];
    uint8_t expected[N * 32];
    for (size_t i = 0; i < N; ++i) {
        const bool second = answer->lane1 && (i & 1);
        memcpy(input + i * selftest::kInputSize, selftest::kInputs[second ? 1 : 0], selftest::kInputSize);
        selftest::fromHex(second ? answer->lane1 : answer->lane0, expected + i * 32, 32);
    }

    hashLanes(hash, input, selftest::kInputSize, 0);
    return memcmp(m_hash, expected, sizeof(expected)) == 0;
}


template<size_t N>
bool CpuWorker<N>::verifyCnR()
{
    const CnHashFn hash = fn(Algorithm(Algorithm::CN_R));
    if (!hash) {
        return false;
    }

    for (size_t r = 0; r < selftest::kCnRCount; ++r) {
        const selftest::CnRRecord &record = selftest::kCnR[r];
        const size_t size                 = strlen(record.text);
        uint8_t input[N * 64];
        for (size_t i = 0; i < N; ++i) {
            memcpy(input + i * size, record.text, size);
        }

        uint8_t expected[32];
        selftest::fromHex(record.output, expected, sizeof(expected));
        hashLanes(hash, input, size, record.height);
        for (size_t i = 0; i < N; ++i) {
            if (memcmp(m_hash + 32 * i, expected, sizeof(expected)) != 0) {
                return false;
            }
        }
    }
    return true;
}


template<size_t N>
bool CpuWorker<N>::selfTest()
{
    if (m_algorithm.family() == Algorithm::FAMILY_RANDOM_X) {
        return N == 1 && isReady();
    }
    if (!isReady() || !allocateCnCtx()) {
        return false;
    }

    using A = Algorithm;
    auto all = [this](std::initializer_list<A::Id> ids) {
        for (A::Id id : ids) {
            if (!(id == A::CN_R ? verifyCnR() : verify(Algorithm(id)))) {
                return false;
            }
        }
        return true;
    };

    switch (m_algorithm.family()) {
    case A::FAMILY_ARGON2:
        return N == 1 && all({ A::AR2_CHUKWA, A::AR2_CHUKWA_V2, A::AR2_WRKZ });
    case A::FAMILY_CN_FEMTO:
        return all({ A::CN_UPX2 });
    case A::FAMILY_CN_PICO:
        return all({ A::CN_PICO_0, A::CN_PICO_TLO });
    case A::FAMILY_CN_LITE:
        return all({ A::CN_LITE_0, A::CN_LITE_1 });
    case A::FAMILY_CN:
        return all({ A::CN_0, A::CN_1, A::CN_2, A::CN_FAST, A::CN_XAO, A::CN_RTO, A::CN_HALF, A::CN_R, A::CN_RWZ,
                     A::CN_ZLS, A::CN_CCX, A::CN_DOUBLE });
    case A::FAMILY_CN_HEAVY:
        return all({ A::CN_HEAVY_0, A::CN_HEAVY_XHV, A::CN_HEAVY_TUBE });
    case A::FAMILY_GHOSTRIDER:
        return N == ghostrider::kLanes && ghostrider::selfTest(m_ctx, m_helperThread);
    default:
        return false;
    }
}


template class CpuWorker<1>;
template class CpuWorker<2>;
template class CpuWorker<3>;
template class CpuWorker<4>;
template class CpuWorker<5>;
template class CpuWorker<8>;


IWorker *createCpuWorker(size_t index, const CpuLaunchData &data)
{
    switch (data.intensity) {
    case 1:
        return new CpuWorker<1>(index, data);
    case 2:
        return new CpuWorker<2>(index, data);
    case 3:
        return new CpuWorker<3>(index, data);
    case 4:
        return new CpuWorker<4>(index, data);
    case 5:
        return new CpuWorker<5>(index, data);
    case 8:
        return new CpuWorker<8>(index, data);
    default:
        return nullptr;
    }
}

} // namespace corvex
