#include "corvex/rx/Rx.h"

#include "corvex/backend/CpuConfig.h"
#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/ICpuInfo.h"
#include "corvex/network/Job.h"
#include "corvex/rx/RxConfig.h"
#include "corvex/rx/RxQueue.h"
#include "corvex/randomx/aes_hash.h"
#include "corvex/randomx/randomx.h"

namespace corvex {

namespace {

RxQueue *queue       = nullptr;
bool softAesSelected = false;

} // namespace

void Rx::create(IRxListener *listener)
{
    delete queue;
    queue = new RxQueue(listener);
}

void Rx::destroy()
{
    delete queue;
    queue = nullptr;
}

bool Rx::init(const Job &job, const RxConfig &config, const CpuConfig &cpu)
{
    const Algorithm &algorithm = job.algorithm();
    if (algorithm.family() != Algorithm::FAMILY_RANDOM_X) {
        return true;
    }

    randomx::setScratchpadPrefetchMode(config.scratchpadPrefetchMode());
    randomx::setInitAvx2(config.initAvx2());
    randomx::setHugePagesJit(cpu.isHugePagesJit());

    if (!softAesSelected) {
        softAesSelected = true;
        if (!cpu.isHwAES()) {
            randomx::selectSoftAesImpl(static_cast<uint32_t>(cpu.threads().get(algorithm, false).count()));
        }
    }

    if (queue == nullptr) {
        return false;
    }
    if (queue->isReady(job)) {
        return true;
    }

    const ICpuInfo *info = CpuInfoFacade::info();
    queue->enqueue(RxSeed(algorithm, job.seed()), config.nodeset(info->nodeIndexes()),
                   config.threads(cpu.limit(), static_cast<uint32_t>(info->threads())), cpu.isHugePages(),
                   config.isOneGbPages(), config.mode(), cpu.priority());
    return false;
}

bool Rx::isReady(const Job &job)
{
    return queue != nullptr && queue->isReady(job);
}

RxDataset *Rx::dataset(const Job &job, uint32_t nodeId)
{
    return queue != nullptr ? queue->dataset(job, nodeId) : nullptr;
}

RxDataset *Rx::acquire(const Job &job, uint32_t nodeId)
{
    return queue != nullptr ? queue->acquire(job, nodeId) : nullptr;
}

void Rx::release()
{
    if (queue != nullptr) {
        queue->release();
    }
}

HugePagesInfo Rx::hugePages()
{
    return queue != nullptr ? queue->hugePages() : HugePagesInfo();
}

} // namespace corvex
