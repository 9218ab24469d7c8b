/*
 * Holds the backend's OpenCL context, made for one device at construction or over a device list at
 * the first init, and releases it on destruction.
 */
#include "corvex/gpu/opencl/OclContext.h"

#include "corvex/gpu/opencl/OclLib.h"

namespace corvex {

OclContext::OclContext(cl_device_id id)
{
    m_ctx = OclLib::createContext({ id });
}


OclContext::~OclContext()
{
    if (m_ctx) {
        OclLib::releaseContext(m_ctx);
    }
}


bool OclContext::init(const std::vector<OclDevice> &devices)
{
    if (!m_ctx) {
        std::vector<cl_device_id> ids;
        ids.reserve(devices.size());
        for (const OclDevice &device : devices) {
            ids.push_back(device.id());
        }
        m_ctx = OclLib::createContext(ids);
    }
    return m_ctx != nullptr;
}

} // namespace corvex
