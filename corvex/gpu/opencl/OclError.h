#pragma once

#include "corvex/gpu/opencl/OclCl.h"

namespace corvex {

// Names of OpenCL 1.2 status codes, the text of every OpenCL message and exception.
class OclError
{
public:
    // "CL_SUCCESS" ... "CL_INVALID_DEVICE_PARTITION_COUNT"; codes -20 to -29,
    // positive codes and codes below -68 give "UNKNOWN_ERROR".
    static const char *toString(cl_int status);
};

} // namespace corvex
