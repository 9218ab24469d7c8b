#pragma once

#include "corvex/gpu/opencl/OclCl.h"
#include "corvex/runtime/String.h"

#include <vector>

namespace corvex {

// The OpenCL library, opened at run time and bound by name. Every OpenCL call
// of the backend goes through these wrappers, which report failures with the
// status name (errors at level 3, see each group); the throwing forms raise
// std::runtime_error whose text is OclError::toString of the status.
// init() runs once per process on the event-loop thread before any worker
// exists; afterwards the bound pointers are read-only and the wrappers may be
// called from any thread.
class OclLib
{
public:
    // First call: opens `loader` (placeholders expanded; null means the
    // default path) and binds all 33 entry points; false when the file cannot
    // be opened or a name is missing. Later calls return the first outcome
    // until close(), which also forgets it: the next init() opens again.
    static bool init(const char *loader = nullptr);
    static void close();
    static const char *lastError();
    static String defaultLoader();
    static const String &loader();     // the path actually opened

    // Logging and not throwing: null on failure, status in *errcode.
    static cl_command_queue createCommandQueue(cl_context context, cl_device_id device, cl_int *errcode);
    static cl_command_queue createCommandQueue(cl_context context, cl_device_id device);   // throws
    static cl_context createContext(const cl_context_properties *properties, cl_uint numDevices,
                                    const cl_device_id *devices,
                                    void (CL_CALLBACK *notify)(const char *, const void *, size_t, void *),
                                    void *userData, cl_int *errcode);
    static cl_context createContext(const std::vector<cl_device_id> &ids);

    static cl_int buildProgram(cl_program program, cl_uint numDevices, const cl_device_id *devices,
                               const char *options = nullptr,
                               void (CL_CALLBACK *notify)(cl_program, void *) = nullptr, void *userData = nullptr);
    static cl_int enqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint workDim,
                                       const size_t *globalOffset, const size_t *globalSize, const size_t *localSize,
                                       cl_uint numEvents = 0, const cl_event *waitList = nullptr,
                                       cl_event *event = nullptr);
    static cl_int enqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset,
                                    size_t size, void *ptr, cl_uint numEvents = 0, const cl_event *waitList = nullptr,
                                    cl_event *event = nullptr);
    static cl_int enqueueWriteBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset,
                                     size_t size, const void *ptr, cl_uint numEvents = 0,
                                     const cl_event *waitList = nullptr, cl_event *event = nullptr);
    static cl_int finish(cl_command_queue queue);
    static cl_int setKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void *value);   // silent

    static cl_int getDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint numEntries, cl_device_id *devices,
                               cl_uint *numDevices);
    // Logged as "Error %s when calling clGetDeviceInfo, param 0x%04x", except
    // for the AMD board-name query, which other vendors reject.
    static cl_int getDeviceInfo(cl_device_id device, cl_device_info param, size_t size, void *value,
                                size_t *sizeRet = nullptr);
    static cl_uint getDeviceUint(cl_device_id device, cl_device_info param, cl_uint defaultValue = 0);
    static cl_ulong getDeviceUlong(cl_device_id device, cl_device_info param, cl_ulong defaultValue = 0);
    static String getDeviceString(cl_device_id device, cl_device_info param);

    static std::vector<cl_platform_id> getPlatformIDs();
    static String getPlatformString(cl_platform_id platform, cl_platform_info param);   // silent

    static String getProgramBuildLog(cl_program program, cl_device_id device);
    static cl_int getProgramInfo(cl_program program, cl_program_info param, size_t size, void *value,
                                 size_t *sizeRet = nullptr);

    static cl_kernel createKernel(cl_program program, const char *name, cl_int *errcode);
    static cl_kernel createKernel(cl_program program, const char *name);   // throws
    static cl_mem createBuffer(cl_context context, cl_mem_flags flags, size_t size, void *hostPtr, cl_int *errcode);
    static cl_mem createBuffer(cl_context context, cl_mem_flags flags, size_t size, void *hostPtr = nullptr);   // throws
    static cl_mem createSubBuffer(cl_mem buffer, cl_mem_flags flags, size_t offset, size_t size, cl_int *errcode);
    static cl_mem createSubBuffer(cl_mem buffer, cl_mem_flags flags, size_t offset, size_t size);   // throws
    static cl_program createProgramWithBinary(cl_context context, cl_uint numDevices, const cl_device_id *devices,
                                              const size_t *lengths, const unsigned char **binaries,
                                              cl_int *binaryStatus, cl_int *errcode);
    static cl_program createProgramWithSource(cl_context context, cl_uint count, const char **strings,
                                              const size_t *lengths, cl_int *errcode);

    // Null handles return CL_SUCCESS without a call.
    static cl_int releaseMemObject(cl_mem memObject);
    static cl_int releaseProgram(cl_program program);
    static cl_int releaseKernel(cl_kernel kernel);
    static cl_int releaseCommandQueue(cl_command_queue queue);   // finishes the queue first
    static cl_int releaseContext(cl_context context);
    static cl_int releaseDevice(cl_device_id device);

    static cl_mem retain(cl_mem memObject);       // null passes through
    static cl_program retain(cl_program program);

    // Plain forwards, silent.
    static cl_int getKernelInfo(cl_kernel kernel, cl_kernel_info param, size_t size, void *value, size_t *sizeRet);
    static cl_int getCommandQueueInfo(cl_command_queue queue, cl_command_queue_info param, size_t size, void *value,
                                      size_t *sizeRet);
    static cl_int getMemObjectInfo(cl_mem memObject, cl_mem_info param, size_t size, void *value, size_t *sizeRet);
    static cl_int getContextInfo(cl_context context, cl_context_info param, size_t size, void *value,
                                 size_t *sizeRet);
    static cl_int unloadPlatformCompiler(cl_platform_id platform);
    static cl_int setMemObjectDestructorCallback(cl_mem memObject, void (CL_CALLBACK *notify)(cl_mem, void *),
                                                 void *userData);
    static cl_uint getKernelUint(cl_kernel kernel, cl_kernel_info param, cl_uint defaultValue = 0);
    static cl_ulong getMemObjectUlong(cl_mem memObject, cl_mem_info param, cl_ulong defaultValue = 0);
    static cl_uint getContextUint(cl_context context, cl_context_info param, cl_uint defaultValue = 0);
    static cl_uint getCommandQueueUint(cl_command_queue queue, cl_command_queue_info param, cl_uint defaultValue = 0);
};

} // namespace corvex
