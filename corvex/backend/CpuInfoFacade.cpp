#include "corvex/backend/CpuInfoFacade.h"

#include "corvex/backend/TopologyCpuInfo.h"

#include <atomic>
#include <mutex>

namespace corvex {

namespace {

// The instance is published with release order once complete, so a thread
// that sees it also sees every field the constructor wrote.
std::atomic<ICpuInfo *> instance{nullptr};
std::mutex instanceMutex;

} // namespace


ICpuInfo *CpuInfoFacade::info()
{
    ICpuInfo *current = instance.load(std::memory_order_acquire);
    if (current) {
        return current;
    }

    std::lock_guard<std::mutex> lock(instanceMutex);
    current = instance.load(std::memory_order_relaxed);
    if (!current) {
        current = new TopologyCpuInfo();
        instance.store(current, std::memory_order_release);
    }
    return current;
}


rapidjson::Value CpuInfoFacade::toJSON(rapidjson::Document &doc)
{
    return info()->toJSON(doc);
}


void CpuInfoFacade::release()
{
    replace(nullptr);
}


void CpuInfoFacade::replace(ICpuInfo *info)
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    delete instance.exchange(info, std::memory_order_acq_rel);
}

} // namespace corvex
