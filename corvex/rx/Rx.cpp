/*
 * Keeps one process-wide RxQueue behind an atomic pointer, so hashing threads can read it while
 * the loop thread creates and destroys it. Each static call loads the pointer once into a local
 * and works only on that copy, answering null, false or empty huge-page info when no queue exists.
 * init sets the RandomX globals from the configuration and picks the software AES path once. It
 * then either reports the job hashable or enqueues a dataset build for the job's seed.
 */
#include "corvex/rx/Rx.h"

#include "corvex/backend/CpuConfig.h"
#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/ICpuInfo.h"
#include "corvex/network/Job.h"
#include "corvex/rx/RxConfig.h"
#include "corvex/rx/RxQueue.h"
#include "corvex/randomx/aes_hash.h"
#include "corvex/randomx/randomx.h"

#include <atomic>

namespace corvex {

namespace {

// Read by the threads that hash (acquire, release), written on the event-loop thread.
std::atomic<RxQueue *> queue{nullptr};
// Guards the one-time software AES choice; a plain bool is enough because only init, on the loop
// thread, touches it.
bool softAesSelected = false;

} // namespace

void Rx::create(IRxListener *listener)
{
    // Any earlier queue is deleted before the new one is made, so a second create does not leak
    // it.
    delete queue.exchange(nullptr);
    queue = new RxQueue(listener);
}

void Rx::destroy()
{
    // The destructor waits for the readers; their release() still finds the queue.
    delete queue.load();
    queue = nullptr;
}

bool Rx::init(const Job &job, const RxConfig &config, const CpuConfig &cpu)
{
    const Algorithm &algorithm = job.algorithm();
    if (algorithm.family() != Algorithm::FAMILY_RANDOM_X) {
        // A job of another family cancels a pending build and is always hashable at once.
        if (RxQueue *q = queue) {
            q->cancel();
        }
        return true;
    }

    randomx::setScratchpadPrefetchMode(config.scratchpadPrefetchMode());
    randomx::setInitAvx2(config.initAvx2());
    randomx::setHugePagesJit(cpu.isHugePagesJit());

    // The choice is made on the first RandomX job only, sized by that algorithm's thread count;
    // later jobs keep it.
    if (!softAesSelected) {
        softAesSelected = true;
        if (!cpu.isHwAES()) {
            randomx::selectSoftAesImpl(static_cast<uint32_t>(cpu.threads().get(algorithm, false).count()));
        }
    }

    RxQueue *q = queue;
    if (q == nullptr) {
        return false;
    }
    // An already built dataset for this seed needs no new request.
    if (q->isReady(job)) {
        return true;
    }

    const ICpuInfo *info = CpuInfoFacade::info();
    // With init at -1, a limit of 50 and 8 logical processors, the build gets round(4.0) = 4
    // threads.
    q->enqueue(RxSeed(algorithm, job.seed()), config.nodeset(info->nodeIndexes()),
                   config.threads(cpu.limit(), static_cast<uint32_t>(info->threads())), cpu.isHugePages(),
                   config.isOneGbPages(), config.mode(), cpu.priority());
    // False here means a build was requested, and the listener's onDatasetReady follows when it
    // ends.
    return false;
}

bool Rx::isReady(const Job &job)
{
    RxQueue *q = queue;
    return q != nullptr && q->isReady(job);
}

RxDataset *Rx::dataset(const Job &job, uint32_t nodeId)
{
    RxQueue *q = queue;
    return q != nullptr ? q->dataset(job, nodeId) : nullptr;
}

RxDataset *Rx::acquire(const Job &job, uint32_t nodeId)
{
    RxQueue *q = queue;
    return q != nullptr ? q->acquire(job, nodeId) : nullptr;
}

void Rx::release()
{
    if (RxQueue *q = queue) {
        q->release();
    }
}

HugePagesInfo Rx::hugePages()
{
    RxQueue *q = queue;
    return q != nullptr ? q->hugePages() : HugePagesInfo();
}

} // namespace corvex
