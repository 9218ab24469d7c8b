#include "corvex/backend/WorkerBase.h"

#include "corvex/backend/MemoryBlock.h"
#include "corvex/runtime/OsPlatform.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

WorkerBase::WorkerBase(size_t id, int64_t affinity, int priority) :
    m_affinity(affinity),
    m_id(id)
{
    m_node = MemoryBlock::bindToNumaNode(affinity);
    if (affinity >= 0) {
        OsPlatform::setThreadAffinity(static_cast<uint64_t>(affinity));
    }
    OsPlatform::setThreadPriority(priority);
}


GpuWorkerBase::GpuWorkerBase(size_t id, int64_t affinity, int priority, uint32_t deviceIndex) :
    WorkerBase(id, affinity, priority),
    m_deviceIndex(deviceIndex)
{}


void GpuWorkerBase::hashrateData(uint64_t &hashCount, uint64_t &timeStamp, uint64_t &rawHashes) const
{
    const uint32_t index = m_statsIndex.load();
    rawHashes            = m_smoother.valueAt(timeStamp);
    hashCount            = m_statsCount[index];
    timeStamp            = m_statsTime[index];
}


void GpuWorkerBase::storeStats()
{
    const uint32_t index = m_statsIndex.load() ^ 1;
    m_statsCount[index]  = hashCount();
    m_statsTime[index]   = static_cast<uint64_t>(SteadyClock::milliseconds());
    m_statsIndex.fetch_xor(1);
}

} // namespace corvex
