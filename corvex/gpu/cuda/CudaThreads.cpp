/*
 * Builds a CUDA profile's thread list in one of two ways: from JSON, dropping entries without
 * positive blocks and threads, or from the threads the plug-in proposes per device. The list is
 * written back as a JSON array in the same order.
 */
#include "corvex/gpu/cuda/CudaThreads.h"

#include "corvex/gpu/cuda/CudaDevice.h"
#include "corvex/runtime/Algorithm.h"

namespace corvex {

CudaThreads::CudaThreads(const rapidjson::Value &value)
{
    if (!value.IsArray()) {
        return;
    }
    for (const rapidjson::Value &entry : value.GetArray()) {
        CudaThread thread(entry);
        if (thread.isValid()) {
            m_data.push_back(thread);
        }
    }
}


CudaThreads::CudaThreads(const std::vector<CudaDevice> &devices, const Algorithm &algorithm)
{
    for (const CudaDevice &device : devices) {
        // The -1 launch values let the plug-in choose them; the CudaThread constructor then reads
        // its choice back from the context.
        if (CudaLib::deviceInfo(device.ctx(), -1, -1, algorithm, -1)) {
            m_data.emplace_back(device.index(), device.ctx());
        }
    }
}


rapidjson::Value CudaThreads::toJSON(rapidjson::Document &doc) const
{
    rapidjson::Value out(rapidjson::kArrayType);
    for (const CudaThread &thread : m_data) {
        out.PushBack(thread.toJSON(doc), doc.GetAllocator());
    }
    return out;
}

} // namespace corvex
