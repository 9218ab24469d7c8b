#pragma once

// OpenCL C types and constants only: the library itself is loaded at run time.
#ifndef CL_TARGET_OPENCL_VERSION
#   define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>
