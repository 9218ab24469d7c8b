/*
 * Supplies the OpenCL log tag for worker launch data.
 */
#include "corvex/gpu/opencl/OclLaunchData.h"

#include "corvex/runtime/LogTag.h"

namespace corvex {

const char *OclLaunchData::tag()
{
    return LogTag::opencl();
}

} // namespace corvex
