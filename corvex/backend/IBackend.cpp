/*
 * Maps a backend type number to its log tag; any unknown number gets the CPU tag.
 */
#include "corvex/backend/IBackend.h"

#include "corvex/backend/NonceAllocator.h"
#include "corvex/runtime/LogTag.h"

namespace corvex {

const char *backendTag(uint32_t backend)
{
    switch (backend) {
    case NonceAllocator::CUDA:
        return LogTag::nvidia();
    case NonceAllocator::OPENCL:
        return LogTag::opencl();
    default:
        return LogTag::cpu();
    }
}

} // namespace corvex
