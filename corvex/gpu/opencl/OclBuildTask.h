#pragma once

#include <cstdint>
#include <string>

#include "corvex/gpu/opencl/OclBaseRunner.h"
#include "corvex/gpu/opencl/OclCl.h"
#include "corvex/gpu/opencl/OclLaunchData.h"

namespace corvex {

// What a program build needs of a runner, copied: a build queued for another
// thread may outlive the runner.
struct OclBuildTask
{
    static OclBuildTask of(const OclBaseRunner &runner)
    {
        return { runner.algorithm().id(), runner.deviceIndex(), runner.ctx(), runner.data().device.id(),
                 runner.buildOptions() };
    }

    uint32_t algorithm;
    uint32_t deviceIndex;
    cl_context ctx;
    cl_device_id device;
    std::string options;
};

} // namespace corvex
