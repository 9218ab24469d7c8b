/*
 * Builds a profile either by parsing a JSON array of thread objects or by letting each device
 * append its generated threads. toJSON writes the profile back as an array in stored order.
 */
#include "corvex/gpu/opencl/OclThreads.h"

#include "corvex/gpu/opencl/OclDevice.h"

namespace corvex {

OclThreads::OclThreads(const rapidjson::Value &value)
{
    if (!value.IsArray()) {
        return;
    }
    for (const rapidjson::Value &entry : value.GetArray()) {
        OclThread thread(entry);
        // Drops entries whose intensity normalized to 0, such as non-objects or an intensity below
        // the worksize.
        if (thread.intensity() != 0) {
            m_data.push_back(std::move(thread));
        }
    }
}


OclThreads::OclThreads(const std::vector<OclDevice> &devices, const Algorithm &algorithm)
{
    for (const OclDevice &device : devices) {
        device.generate(algorithm, *this);
    }
}


rapidjson::Value OclThreads::toJSON(rapidjson::Document &doc) const
{
    rapidjson::Value out(rapidjson::kArrayType);
    for (const OclThread &thread : m_data) {
        out.PushBack(thread.toJSON(doc), doc.GetAllocator());
    }
    return out;
}

} // namespace corvex
