#pragma once
// The first CPU device of the system's OpenCL (POCL here) with one context,
// made once per process; device is null when there is none.

#include "corvex/gpu/opencl/OclContext.h"
#include "corvex/gpu/opencl/OclDevice.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/OclPlatform.h"

namespace corvex {
namespace bench {

struct CpuDevice
{
    CpuDevice()
    {
        if (!OclLib::init(nullptr)) {
            return;
        }
        for (const OclPlatform &p : OclPlatform::get()) {
            cl_device_id id = nullptr;
            cl_uint count   = 0;
            if (OclLib::getDeviceIDs(p.id(), CL_DEVICE_TYPE_CPU, 1, &id, &count) == CL_SUCCESS && count > 0) {
                platform = p;
                device   = new OclDevice(0, id, p.id());
                context.init({ *device });
                return;
            }
        }
    }

    OclPlatform platform;
    OclDevice *device = nullptr;
    OclContext context;
};


inline CpuDevice &cpuDevice()
{
    static CpuDevice device;
    return device;
}

} // namespace bench
} // namespace corvex
