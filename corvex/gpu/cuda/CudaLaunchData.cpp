/*
 * Gives CUDA launch records their log tag, the NVIDIA backend tag.
 */
#include "corvex/gpu/cuda/CudaLaunchData.h"

#include "corvex/runtime/LogTag.h"

namespace corvex {

const char *CudaLaunchData::tag()
{
    return LogTag::nvidia();
}

} // namespace corvex
