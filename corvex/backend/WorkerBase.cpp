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
    rawHashes = m_smoother.valueAt(timeStamp);
    std::lock_guard<std::mutex> lock(m_statsMutex);
    hashCount = m_statsCount;
    timeStamp = m_statsTime;
}


void GpuWorkerBase::storeStats()
{
    const uint64_t count = hashCount();
    const uint64_t time  = static_cast<uint64_t>(SteadyClock::milliseconds());
    std::lock_guard<std::mutex> lock(m_statsMutex);
    m_statsCount = count;
    m_statsTime  = time;
}

} // namespace corvex
