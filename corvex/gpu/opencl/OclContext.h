#pragma once

#include "corvex/gpu/opencl/OclCl.h"
#include "corvex/gpu/opencl/OclDevice.h"

#include <vector>

namespace corvex {

// The one OpenCL context of the backend, over every device of the platform.
// Created on the first init and kept, whatever devices later launch lists use;
// released by the destructor. Event-loop thread only.
class OclContext
{
public:
    OclContext() = default;
    explicit OclContext(cl_device_id id);
    ~OclContext();

    OclContext(const OclContext &)            = delete;
    OclContext &operator=(const OclContext &) = delete;

    // Creates the context when there is none; false when that fails.
    bool init(const std::vector<OclDevice> &devices);

    // As above, then stores the context in the `ctx` field of every launch entry.
    template<typename Launch>
    bool init(const std::vector<OclDevice> &devices, std::vector<Launch> &launches)
    {
        if (!init(devices)) {
            return false;
        }
        for (Launch &launch : launches) {
            launch.ctx = m_ctx;
        }
        return true;
    }

    bool isValid() const { return m_ctx != nullptr; }
    cl_context ctx() const { return m_ctx; }

private:
    cl_context m_ctx = nullptr;
};

} // namespace corvex
