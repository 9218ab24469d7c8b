/*
 * Maps an OpenCL status code to its symbolic name by indexing a fixed table with the code shifted
 * by 68, so the most negative listed code lands at slot 0 and CL_SUCCESS at slot 68.
 */
#include "corvex/gpu/opencl/OclError.h"

namespace corvex {

namespace {

// Index: status + 68.
const char *const kNames[69] = {
    "CL_INVALID_DEVICE_PARTITION_COUNT",            // -68
    "CL_INVALID_LINKER_OPTIONS",
    "CL_INVALID_COMPILER_OPTIONS",
    "CL_INVALID_IMAGE_DESCRIPTOR",
    "CL_INVALID_PROPERTY",
    "CL_INVALID_GLOBAL_WORK_SIZE",
    "CL_INVALID_MIP_LEVEL",
    "CL_INVALID_BUFFER_SIZE",
    "CL_INVALID_GL_OBJECT",
    "CL_INVALID_OPERATION",
    "CL_INVALID_EVENT",                             // -58
    "CL_INVALID_EVENT_WAIT_LIST",
    "CL_INVALID_GLOBAL_OFFSET",
    "CL_INVALID_WORK_ITEM_SIZE",
    "CL_INVALID_WORK_GROUP_SIZE",
    "CL_INVALID_WORK_DIMENSION",
    "CL_INVALID_KERNEL_ARGS",
    "CL_INVALID_ARG_SIZE",
    "CL_INVALID_ARG_VALUE",
    "CL_INVALID_ARG_INDEX",
    "CL_INVALID_KERNEL",                            // -48
    "CL_INVALID_KERNEL_DEFINITION",
    "CL_INVALID_KERNEL_NAME",
    "CL_INVALID_PROGRAM_EXECUTABLE",
    "CL_INVALID_PROGRAM",
    "CL_INVALID_BUILD_OPTIONS",
    "CL_INVALID_BINARY",
    "CL_INVALID_SAMPLER",
    "CL_INVALID_IMAGE_SIZE",
    "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",
    "CL_INVALID_MEM_OBJECT",                        // -38
    "CL_INVALID_HOST_PTR",
    "CL_INVALID_COMMAND_QUEUE",
    "CL_INVALID_QUEUE_PROPERTIES",
    "CL_INVALID_CONTEXT",
    "CL_INVALID_DEVICE",
    "CL_INVALID_PLATFORM",
    "CL_INVALID_DEVICE_TYPE",
    "CL_INVALID_VALUE",                             // -30
    "UNKNOWN_ERROR",                                // -29 .. -20
    "UNKNOWN_ERROR",
    "UNKNOWN_ERROR",
    "UNKNOWN_ERROR",
    "UNKNOWN_ERROR",
    "UNKNOWN_ERROR",
    "UNKNOWN_ERROR",
    "UNKNOWN_ERROR",
    "UNKNOWN_ERROR",
    "UNKNOWN_ERROR",
    "CL_KERNEL_ARG_INFO_NOT_AVAILABLE",             // -19
    "CL_DEVICE_PARTITION_FAILED",
    "CL_LINK_PROGRAM_FAILURE",
    "CL_LINKER_NOT_AVAILABLE",
    "CL_COMPILE_PROGRAM_FAILURE",
    "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST",
    "CL_MISALIGNED_SUB_BUFFER_OFFSET",
    "CL_MAP_FAILURE",
    "CL_BUILD_PROGRAM_FAILURE",
    "CL_IMAGE_FORMAT_NOT_SUPPORTED",
    "CL_IMAGE_FORMAT_MISMATCH",                     // -9
    "CL_MEM_COPY_OVERLAP",
    "CL_PROFILING_INFO_NOT_AVAILABLE",
    "CL_OUT_OF_HOST_MEMORY",
    "CL_OUT_OF_RESOURCES",
    "CL_MEM_OBJECT_ALLOCATION_FAILURE",
    "CL_COMPILER_NOT_AVAILABLE",
    "CL_DEVICE_NOT_AVAILABLE",
    "CL_DEVICE_NOT_FOUND",
    "CL_SUCCESS",                                   // 0
};

} // namespace


// Each of the 69 slots holds a name, and the unassigned codes hold "UNKNOWN_ERROR", so any index
// that passes the range check yields a string.
const char *OclError::toString(cl_int status)
{
    // For example, CL_INVALID_VALUE (-30) gives index 38, and CL_SUCCESS (0) gives 68.
    const long index = static_cast<long>(status) + 68;
    // Positive codes (index above 68) and codes below -68 (negative index) fall outside the table
    // and get the fallback name: 1 gives 69 and -69 gives -1.
    if (index < 0 || index > 68) {
        return "UNKNOWN_ERROR";
    }
    return kNames[index];
}

} // namespace corvex
