/*
 * Opens the OpenCL ICD loader at run time with dlopen and looks up each entry point named in
 * OCL_ENTRIES. The resulting pointers go into one process-wide LibState, which also holds the
 * library handle, the once-only attempt flag and the last error text. init must succeed before any
 * other wrapper is used, because the wrappers call through the pointers without checking them.
 * close resets the state so that the next init opens the library again. Most create calls come in
 * pairs: the errcode form logs, nulls the handle and reports the status, and the throwing form
 * calls it and raises on failure.
 */
#include "corvex/gpu/opencl/OclLib.h"

#include "corvex/gpu/opencl/OclError.h"
#include "corvex/runtime/EnvExpander.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

#include <cstring>
#include <dlfcn.h>
#include <stdexcept>
#include <string>

namespace corvex {

namespace {

// The ICD loader of this platform.
constexpr const char *kDefaultLoader = "libOpenCL.so.1";
// getDeviceInfo compares against this param so that a failed query for it is not logged. A failed
// query for any other param is logged.
constexpr cl_device_info kBoardNameAmd = 0x4038;

// Each name in this list expands once into an Entries pointer field and once into a bind call in
// init. A new name therefore gets both, and it must be a declared function that the loader
// exports, or init fails.
#define OCL_ENTRIES(X)                                                                                                 \
    X(clCreateCommandQueue)                                                                                            \
    X(clCreateContext)                                                                                                 \
    X(clBuildProgram)                                                                                                  \
    X(clEnqueueNDRangeKernel)                                                                                          \
    X(clEnqueueReadBuffer)                                                                                             \
    X(clEnqueueWriteBuffer)                                                                                            \
    X(clFinish)                                                                                                        \
    X(clGetDeviceIDs)                                                                                                  \
    X(clGetDeviceInfo)                                                                                                 \
    X(clGetPlatformInfo)                                                                                               \
    X(clGetPlatformIDs)                                                                                                \
    X(clGetProgramBuildInfo)                                                                                           \
    X(clGetProgramInfo)                                                                                                \
    X(clSetKernelArg)                                                                                                  \
    X(clCreateKernel)                                                                                                  \
    X(clCreateBuffer)                                                                                                  \
    X(clCreateProgramWithBinary)                                                                                       \
    X(clCreateProgramWithSource)                                                                                       \
    X(clReleaseMemObject)                                                                                              \
    X(clReleaseProgram)                                                                                                \
    X(clReleaseKernel)                                                                                                 \
    X(clReleaseCommandQueue)                                                                                           \
    X(clReleaseContext)                                                                                                \
    X(clGetKernelInfo)                                                                                                 \
    X(clGetCommandQueueInfo)                                                                                           \
    X(clGetMemObjectInfo)                                                                                              \
    X(clGetContextInfo)                                                                                                \
    X(clReleaseDevice)                                                                                                 \
    X(clUnloadPlatformCompiler)                                                                                        \
    X(clSetMemObjectDestructorCallback)                                                                                \
    X(clCreateSubBuffer)                                                                                               \
    X(clRetainProgram)                                                                                                 \
    X(clRetainMemObject)

// Pointer types come from the declarations only; nothing is linked.
struct Entries
{
// decltype(&::name) takes the exact pointer type from the global declaration, so every call site
// is type-checked. Each pointer starts null until init binds it.
#define OCL_POINTER(name) decltype(&::name) name = nullptr;
    OCL_ENTRIES(OCL_POINTER)
#undef OCL_POINTER
};

// One instance for the whole process, reached only through lib().
struct LibState
{
    // The path after expansion. close keeps it, so loader() still reports the last path until init
    // runs again.
    String loader;
    void *handle   = nullptr;
    // attempted makes the body of init run once. ready is the stored result that later calls
    // return.
    bool attempted = false;
    bool ready     = false;
    // Holds the dlerror text, "empty loader path" or the bind exception text. lastError reads it.
    std::string error;
    Entries fn;
};

LibState &lib()
{
    // The state is created once and never deleted, so it stays valid even during static
    // destruction. Initialising a function-local static is thread-safe in C++11.
    static LibState *state = new LibState();   // kept until exit
    return *state;
}

template<typename T>
void bind(void *handle, const char *name, T &pointer)
{
    // A null result stops binding in init at this name. Later pointers stay null, and the message
    // does not say which symbol was missing.
    void *symbol = dlsym(handle, name);
    if (!symbol) {
        throw std::runtime_error("symbol not found");
    }
    // POSIX guarantees that a dlsym result can be converted to a function pointer this way.
    pointer = reinterpret_cast<T>(symbol);
}


void logCall(cl_int status, const char *function)
{
    Logger::print(LogLevel::ERR, "%s \x1b[0;31merror \x1b[0m\x1b[1;31m%s\x1b[0m\x1b[0;31m when calling \x1b[0m\x1b[1;31m%s\x1b[0m",
                  LogTag::opencl(), OclError::toString(status), function);
}


// A null kernel name prints as an empty string rather than being passed to the formatter.
void logKernel(cl_int status, const char *function, const char *kernel)
{
    Logger::print(LogLevel::ERR,
                  "%s \x1b[0;31merror \x1b[0m\x1b[1;31m%s\x1b[0m\x1b[0;31m when calling \x1b[0m\x1b[1;31m%s\x1b[0m"
                  "\x1b[0;31m for kernel \x1b[0m\x1b[1;31m%s\x1b[0m",
                  LogTag::opencl(), OclError::toString(status), function, kernel ? kernel : "");
}


void logBuffer(cl_int status, size_t size)
{
    Logger::print(LogLevel::ERR,
                  "%s \x1b[0;31merror \x1b[0m\x1b[1;31m%s\x1b[0m\x1b[0;31m when calling \x1b[0m\x1b[1;31mclCreateBuffer\x1b[0m"
                  "\x1b[0;31m with buffer size \x1b[0m\x1b[1;31m%zu\x1b[0m",
                  LogTag::opencl(), OclError::toString(status), size);
}


void logSubBuffer(cl_int status, size_t offset, size_t size)
{
    Logger::print(LogLevel::ERR,
                  "%s \x1b[0;31merror \x1b[0m\x1b[1;31m%s\x1b[0m\x1b[0;31m when calling \x1b[0m\x1b[1;31mclCreateSubBuffer\x1b[0m"
                  "\x1b[0;31m with offset \x1b[0m\x1b[1;31m%zu\x1b[0m\x1b[0;31m and size \x1b[0m\x1b[1;31m%zu\x1b[0m",
                  LogTag::opencl(), OclError::toString(status), offset, size);
}


// This is the common end of the throwing forms. The detailed log line has already been printed by
// the errcode form, so the exception carries only the status name.
[[noreturn]] void raise(cl_int status)
{
    throw std::runtime_error(OclError::toString(status));
}


// Size query, then the text into a zeroed buffer of one byte more.
template<typename Query>
String readString(Query query)
{
    size_t size = 0;
    // The first call passes no buffer and only asks for the size. If it fails, an empty String is
    // returned and nothing is allocated.
    if (query(0, nullptr, &size) != CL_SUCCESS) {
        return {};
    }

    // One extra zeroed byte. For example, a reported size of 7 gets an 8-byte buffer whose last
    // byte stays zero.
    char *buffer = new char[size + 1]();
    // size is passed rather than size + 1, so the extra byte is never written and always
    // terminates the text.
    if (query(size, buffer, nullptr) != CL_SUCCESS) {
        // The buffer has not been handed to a String yet, so it is freed here.
        delete[] buffer;
        return {};
    }

    String text;
    // The buffer is handed to text through adopt and is not deleted here.
    text.adopt(buffer);
    return text;
}

} // namespace


bool OclLib::init(const char *loader)
{
    LibState &s = lib();
    // Repeated calls return the stored result without opening anything. Only close clears
    // attempted.
    if (s.attempted) {
        return s.ready;
    }
    s.attempted = true;

    // A null argument takes defaultLoader() unchanged. A given path goes through
    // EnvExpander::expand first.
    s.loader = loader ? EnvExpander::expand(loader) : defaultLoader();
    // An empty path would open the program itself.
    s.handle = s.loader.isEmpty() ? nullptr : dlopen(s.loader.data(), RTLD_LAZY | RTLD_LOCAL);
    if (!s.handle) {
        // dlerror is read only when dlopen was actually called. The empty-path case has its own
        // message.
        const char *error = s.loader.isEmpty() ? nullptr : dlerror();
        s.error = error ? error : "empty loader path";
        s.ready = false;
        return false;
    }

    // The first bind that throws ends the loop. ready stays false, error holds the message, and
    // the handle stays open.
    try {
// #name turns the macro argument into a string, so the symbol looked up is spelled exactly like
// the field it fills.
#define OCL_BIND(name) bind(s.handle, #name, s.fn.name);
        OCL_ENTRIES(OCL_BIND)
#undef OCL_BIND
        s.ready = true;
    }
    catch (const std::exception &e) {
        s.error = e.what();
        s.ready = false;
    }

    return s.ready;
}


void OclLib::close()
{
    LibState &s = lib();
    if (s.handle) {
        dlclose(s.handle);
        // The handle is nulled so that a second close skips dlclose.
        s.handle = nullptr;
    }
    // The bound pointers pointed into the closed library: a backend made
    // after this one opens it again.
    s.fn        = decltype(s.fn)();
    // Clearing attempted lets the next init try again. loader and error are left as they are until
    // then.
    s.ready     = false;
    s.attempted = false;
}


const char *OclLib::lastError()
{
    // The pointer is valid only until error is next assigned by a failing init.
    return lib().error.c_str();
}


String OclLib::defaultLoader()
{
    return kDefaultLoader;
}


const String &OclLib::loader()
{
    return lib().loader;
}


cl_command_queue OclLib::createCommandQueue(cl_context context, cl_device_id device, cl_int *errcode)
{
    cl_int status        = CL_SUCCESS;
    // Passing 0 properties creates an in-order queue without profiling.
    cl_command_queue out = lib().fn.clCreateCommandQueue(context, device, 0, &status);
    if (status != CL_SUCCESS) {
        logCall(status, "clCreateCommandQueue");
        // The handle is forced to null on failure, so callers can test the handle alone.
        out = nullptr;
    }
    // errcode is optional; a null pointer skips the write.
    if (errcode) {
        *errcode = status;
    }
    return out;
}


cl_command_queue OclLib::createCommandQueue(cl_context context, cl_device_id device)
{
    cl_int status          = CL_SUCCESS;
    cl_command_queue queue = createCommandQueue(context, device, &status);
    if (status != CL_SUCCESS) {
        // This is reached only after the errcode form has logged the failure.
        raise(status);
    }
    return queue;
}


cl_context OclLib::createContext(const cl_context_properties *properties, cl_uint numDevices,
                                 const cl_device_id *devices,
                                 void (CL_CALLBACK *notify)(const char *, const void *, size_t, void *), void *userData,
                                 cl_int *errcode)
{
    cl_int status  = CL_SUCCESS;
    cl_context ctx = lib().fn.clCreateContext(properties, numDevices, devices, notify, userData, &status);
    if (status != CL_SUCCESS) {
        logCall(status, "clCreateContext");
        ctx = nullptr;
    }
    if (errcode) {
        *errcode = status;
    }
    return ctx;
}


cl_context OclLib::createContext(const std::vector<cl_device_id> &ids)
{
    cl_int status = CL_SUCCESS;
    // status is not read. A failure is logged by the inner call and comes back as a null context,
    // without a throw. ids.size() is narrowed to cl_uint.
    return createContext(nullptr, static_cast<cl_uint>(ids.size()), ids.data(), nullptr, nullptr, &status);
}


cl_int OclLib::buildProgram(cl_program program, cl_uint numDevices, const cl_device_id *devices, const char *options,
                            void (CL_CALLBACK *notify)(cl_program, void *), void *userData)
{
    // The status is logged and returned. The compiler output is read separately with
    // getProgramBuildLog.
    const cl_int status = lib().fn.clBuildProgram(program, numDevices, devices, options, notify, userData);
    if (status != CL_SUCCESS) {
        logCall(status, "clBuildProgram");
    }
    return status;
}


cl_int OclLib::enqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint workDim,
                                    const size_t *globalOffset, const size_t *globalSize, const size_t *localSize,
                                    cl_uint numEvents, const cl_event *waitList, cl_event *event)
{
    // No log is written here. OclKernel::enqueueNDRange logs failures together with the kernel
    // name.
    return lib().fn.clEnqueueNDRangeKernel(queue, kernel, workDim, globalOffset, globalSize, localSize, numEvents,
                                           waitList, event);
}


cl_int OclLib::enqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                                 void *ptr, cl_uint numEvents, const cl_event *waitList, cl_event *event)
{
    // With blocking set to CL_TRUE, the call returns only after the data has been copied into ptr.
    const cl_int status =
        lib().fn.clEnqueueReadBuffer(queue, buffer, blocking, offset, size, ptr, numEvents, waitList, event);
    if (status != CL_SUCCESS) {
        logCall(status, "clEnqueueReadBuffer");
    }
    return status;
}


cl_int OclLib::enqueueWriteBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                                  const void *ptr, cl_uint numEvents, const cl_event *waitList, cl_event *event)
{
    const cl_int status =
        lib().fn.clEnqueueWriteBuffer(queue, buffer, blocking, offset, size, ptr, numEvents, waitList, event);
    if (status != CL_SUCCESS) {
        logCall(status, "clEnqueueWriteBuffer");
    }
    return status;
}


cl_int OclLib::finish(cl_command_queue queue)
{
    // The status is returned without logging. releaseCommandQueue ignores it.
    return lib().fn.clFinish(queue);
}


cl_int OclLib::setKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void *value)
{
    // No log is written here. OclKernel::setArg logs failures with the argument index and size.
    return lib().fn.clSetKernelArg(kernel, index, size, value);
}


cl_int OclLib::getDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint numEntries, cl_device_id *devices,
                            cl_uint *numDevices)
{
    // Failures such as CL_DEVICE_NOT_FOUND are returned without logging.
    return lib().fn.clGetDeviceIDs(platform, type, numEntries, devices, numDevices);
}


cl_int OclLib::getDeviceInfo(cl_device_id device, cl_device_info param, size_t size, void *value, size_t *sizeRet)
{
    const cl_int status = lib().fn.clGetDeviceInfo(device, param, size, value, sizeRet);
    // The param is printed as hex so that a failing query can be identified.
    if (status != CL_SUCCESS && param != kBoardNameAmd) {
        Logger::print(LogLevel::ERR, "Error %s when calling %s, param 0x%04x", OclError::toString(status),
                      "clGetDeviceInfo", static_cast<unsigned>(param));
    }
    return status;
}


cl_uint OclLib::getDeviceUint(cl_device_id device, cl_device_info param, cl_uint defaultValue)
{
    // value is seeded with the default. For example, getDeviceUint(device, param, 64) returns 64
    // whenever the query fails.
    cl_uint value = defaultValue;
    return getDeviceInfo(device, param, sizeof(value), &value) == CL_SUCCESS ? value : defaultValue;
}


cl_ulong OclLib::getDeviceUlong(cl_device_id device, cl_device_info param, cl_ulong defaultValue)
{
    cl_ulong value = defaultValue;
    // This is the same pattern for 64-bit values.
    return getDeviceInfo(device, param, sizeof(value), &value) == CL_SUCCESS ? value : defaultValue;
}


String OclLib::getDeviceString(cl_device_id device, cl_device_info param)
{
    // A failed query is logged inside getDeviceInfo and gives an empty String.
    return readString([&](size_t size, void *value, size_t *sizeRet) {
        return getDeviceInfo(device, param, size, value, sizeRet);
    });
}


std::vector<cl_platform_id> OclLib::getPlatformIDs()
{
    cl_uint count       = 0;
    // If this query fails, count stays 0, so "No OpenCL platform found." is logged after the error
    // line as well.
    const cl_int status = lib().fn.clGetPlatformIDs(0, nullptr, &count);
    if (status != CL_SUCCESS) {
        Logger::print(LogLevel::ERR, "Error %s when calling clGetPlatformIDs for number of platforms.",
                      OclError::toString(status));
    }

    if (count == 0) {
        Logger::print(LogLevel::ERR, "No OpenCL platform found.");
        return {};
    }

    std::vector<cl_platform_id> platforms(count);
    // The second call fills the list. A failure here is not logged and gives an empty list.
    if (lib().fn.clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) {
        return {};
    }
    return platforms;
}


String OclLib::getPlatformString(cl_platform_id platform, cl_platform_info param)
{
    // Failures are silent and give an empty String.
    return readString([&](size_t size, void *value, size_t *sizeRet) {
        return lib().fn.clGetPlatformInfo(platform, param, size, value, sizeRet);
    });
}


String OclLib::getProgramBuildLog(cl_program program, cl_device_id device)
{
    // The log belongs to a single device. Failure to read it is logged and gives an empty String.
    return readString([&](size_t size, void *value, size_t *sizeRet) {
        const cl_int status =
            lib().fn.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, value, sizeRet);
        if (status != CL_SUCCESS) {
            logCall(status, "clGetProgramBuildInfo");
        }
        return status;
    });
}


cl_int OclLib::getProgramInfo(cl_program program, cl_program_info param, size_t size, void *value, size_t *sizeRet)
{
    const cl_int status = lib().fn.clGetProgramInfo(program, param, size, value, sizeRet);
    if (status != CL_SUCCESS) {
        logCall(status, "clGetProgramInfo");
    }
    return status;
}


cl_kernel OclLib::createKernel(cl_program program, const char *name, cl_int *errcode)
{
    cl_int status    = CL_SUCCESS;
    cl_kernel kernel = lib().fn.clCreateKernel(program, name, &status);
    if (status != CL_SUCCESS) {
        // logKernel adds the requested kernel name to the error line.
        logKernel(status, "clCreateKernel", name);
        kernel = nullptr;
    }
    if (errcode) {
        *errcode = status;
    }
    return kernel;
}


cl_kernel OclLib::createKernel(cl_program program, const char *name)
{
    cl_int status    = CL_SUCCESS;
    cl_kernel kernel = createKernel(program, name, &status);
    if (status != CL_SUCCESS) {
        // OclKernel's constructor relies on this throw.
        raise(status);
    }
    return kernel;
}


cl_mem OclLib::createBuffer(cl_context context, cl_mem_flags flags, size_t size, void *hostPtr, cl_int *errcode)
{
    cl_int status = CL_SUCCESS;
    cl_mem mem    = lib().fn.clCreateBuffer(context, flags, size, hostPtr, &status);
    if (status != CL_SUCCESS) {
        // The error line includes the requested size, for example the size that made an allocation
        // fail.
        logBuffer(status, size);
        mem = nullptr;
    }
    if (errcode) {
        *errcode = status;
    }
    return mem;
}


cl_mem OclLib::createBuffer(cl_context context, cl_mem_flags flags, size_t size, void *hostPtr)
{
    cl_int status = CL_SUCCESS;
    cl_mem mem    = createBuffer(context, flags, size, hostPtr, &status);
    if (status != CL_SUCCESS) {
        raise(status);
    }
    return mem;
}


cl_mem OclLib::createSubBuffer(cl_mem buffer, cl_mem_flags flags, size_t offset, size_t size, cl_int *errcode)
{
    // The region is measured in bytes within the parent. For example, offset 4096 and size 1024
    // cover bytes 4096 to 5119 of buffer.
    const cl_buffer_region region = { offset, size };

    cl_int status = CL_SUCCESS;
    // CL_BUFFER_CREATE_TYPE_REGION is the creation type that takes a cl_buffer_region.
    cl_mem mem    = lib().fn.clCreateSubBuffer(buffer, flags, CL_BUFFER_CREATE_TYPE_REGION, &region, &status);
    if (status != CL_SUCCESS) {
        logSubBuffer(status, offset, size);
        mem = nullptr;
    }
    if (errcode) {
        *errcode = status;
    }
    return mem;
}


cl_mem OclLib::createSubBuffer(cl_mem buffer, cl_mem_flags flags, size_t offset, size_t size)
{
    cl_int status = CL_SUCCESS;
    cl_mem mem    = createSubBuffer(buffer, flags, offset, size, &status);
    if (status != CL_SUCCESS) {
        raise(status);
    }
    return mem;
}


cl_program OclLib::createProgramWithBinary(cl_context context, cl_uint numDevices, const cl_device_id *devices,
                                           const size_t *lengths, const unsigned char **binaries, cl_int *binaryStatus,
                                           cl_int *errcode)
{
    cl_int status      = CL_SUCCESS;
    // binaryStatus receives one status per device. The overall status goes to errcode.
    cl_program program = lib().fn.clCreateProgramWithBinary(context, numDevices, devices, lengths, binaries,
                                                            binaryStatus, &status);
    if (status != CL_SUCCESS) {
        logCall(status, "clCreateProgramWithBinary");
        program = nullptr;
    }
    if (errcode) {
        *errcode = status;
    }
    return program;
}


cl_program OclLib::createProgramWithSource(cl_context context, cl_uint count, const char **strings,
                                           const size_t *lengths, cl_int *errcode)
{
    cl_int status      = CL_SUCCESS;
    // In OpenCL, a null lengths array means every string is NUL-terminated.
    cl_program program = lib().fn.clCreateProgramWithSource(context, count, strings, lengths, &status);
    if (status != CL_SUCCESS) {
        logCall(status, "clCreateProgramWithSource");
        program = nullptr;
    }
    if (errcode) {
        *errcode = status;
    }
    return program;
}


cl_int OclLib::releaseMemObject(cl_mem memObject)
{
    // This lets cleanup paths pass members that were never created.
    if (!memObject) {
        return CL_SUCCESS;
    }
    const cl_int status = lib().fn.clReleaseMemObject(memObject);
    if (status != CL_SUCCESS) {
        logCall(status, "clReleaseMemObject");
    }
    return status;
}


cl_int OclLib::releaseProgram(cl_program program)
{
    if (!program) {
        return CL_SUCCESS;
    }
    const cl_int status = lib().fn.clReleaseProgram(program);
    if (status != CL_SUCCESS) {
        logCall(status, "clReleaseProgram");
    }
    return status;
}


cl_int OclLib::releaseKernel(cl_kernel kernel)
{
    if (!kernel) {
        return CL_SUCCESS;
    }
    const cl_int status = lib().fn.clReleaseKernel(kernel);
    if (status != CL_SUCCESS) {
        logCall(status, "clReleaseKernel");
    }
    return status;
}


cl_int OclLib::releaseCommandQueue(cl_command_queue queue)
{
    if (!queue) {
        return CL_SUCCESS;
    }
    // finish waits until every queued command has completed, so no queued kernel is still running
    // when the queue is released. Its status is not checked.
    finish(queue);
    const cl_int status = lib().fn.clReleaseCommandQueue(queue);
    if (status != CL_SUCCESS) {
        logCall(status, "clReleaseCommandQueue");
    }
    return status;
}


cl_int OclLib::releaseContext(cl_context context)
{
    // Failures are logged and the status is returned.
    const cl_int status = lib().fn.clReleaseContext(context);
    if (status != CL_SUCCESS) {
        logCall(status, "clReleaseContext");
    }
    return status;
}


cl_int OclLib::releaseDevice(cl_device_id device)
{
    const cl_int status = lib().fn.clReleaseDevice(device);
    if (status != CL_SUCCESS) {
        logCall(status, "clReleaseDevice");
    }
    return status;
}


cl_mem OclLib::retain(cl_mem memObject)
{
    if (memObject) {
        // The retain status is not checked. The handle is returned so that the call can wrap an
        // expression.
        lib().fn.clRetainMemObject(memObject);
    }
    return memObject;
}


cl_program OclLib::retain(cl_program program)
{
    if (program) {
        lib().fn.clRetainProgram(program);
    }
    return program;
}


cl_int OclLib::getKernelInfo(cl_kernel kernel, cl_kernel_info param, size_t size, void *value, size_t *sizeRet)
{
    // Failures of this forward and the three below are returned without logging.
    return lib().fn.clGetKernelInfo(kernel, param, size, value, sizeRet);
}


cl_int OclLib::getCommandQueueInfo(cl_command_queue queue, cl_command_queue_info param, size_t size, void *value,
                                   size_t *sizeRet)
{
    return lib().fn.clGetCommandQueueInfo(queue, param, size, value, sizeRet);
}


cl_int OclLib::getMemObjectInfo(cl_mem memObject, cl_mem_info param, size_t size, void *value, size_t *sizeRet)
{
    return lib().fn.clGetMemObjectInfo(memObject, param, size, value, sizeRet);
}


cl_int OclLib::getContextInfo(cl_context context, cl_context_info param, size_t size, void *value, size_t *sizeRet)
{
    return lib().fn.clGetContextInfo(context, param, size, value, sizeRet);
}


cl_int OclLib::unloadPlatformCompiler(cl_platform_id platform)
{
    // The status is returned without logging.
    return lib().fn.clUnloadPlatformCompiler(platform);
}


cl_int OclLib::setMemObjectDestructorCallback(cl_mem memObject, void (CL_CALLBACK *notify)(cl_mem, void *),
                                              void *userData)
{
    // OpenCL calls notify when memObject is finally destroyed.
    return lib().fn.clSetMemObjectDestructorCallback(memObject, notify, userData);
}


cl_uint OclLib::getKernelUint(cl_kernel kernel, cl_kernel_info param, cl_uint defaultValue)
{
    cl_uint value = defaultValue;
    // sizeRet is not needed because the value has a fixed size. Any failure gives back
    // defaultValue.
    return getKernelInfo(kernel, param, sizeof(value), &value, nullptr) == CL_SUCCESS ? value : defaultValue;
}


cl_ulong OclLib::getMemObjectUlong(cl_mem memObject, cl_mem_info param, cl_ulong defaultValue)
{
    cl_ulong value = defaultValue;
    // Returns defaultValue on any failure. The default of 0 suits size queries.
    return getMemObjectInfo(memObject, param, sizeof(value), &value, nullptr) == CL_SUCCESS ? value : defaultValue;
}


cl_uint OclLib::getContextUint(cl_context context, cl_context_info param, cl_uint defaultValue)
{
    cl_uint value = defaultValue;
    // This is the same seeded-default pattern as getKernelUint.
    return getContextInfo(context, param, sizeof(value), &value, nullptr) == CL_SUCCESS ? value : defaultValue;
}


cl_uint OclLib::getCommandQueueUint(cl_command_queue queue, cl_command_queue_info param, cl_uint defaultValue)
{
    cl_uint value = defaultValue;
    // Returns defaultValue on any failure, for example a reference count that could not be read.
    return getCommandQueueInfo(queue, param, sizeof(value), &value, nullptr) == CL_SUCCESS ? value : defaultValue;
}

} // namespace corvex
