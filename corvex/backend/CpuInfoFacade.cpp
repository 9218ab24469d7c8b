#include "corvex/backend/CpuInfoFacade.h"

#include "corvex/backend/TopologyCpuInfo.h"

namespace corvex {

namespace {

ICpuInfo *instance = nullptr;

} // namespace


ICpuInfo *CpuInfoFacade::info()
{
    if (!instance) {
        instance = new TopologyCpuInfo();
    }
    return instance;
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
    delete instance;
    instance = info;
}

} // namespace corvex
