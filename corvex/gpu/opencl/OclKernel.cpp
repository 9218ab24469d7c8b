/*
 * Wraps one kernel that is looked up by name in an already built program. The constructor creates
 * the kernel through the throwing OclLib::createKernel, so a missing name means no object is made,
 * and the destructor releases the kernel. setArg and enqueueNDRange call OclLib forms that do not
 * log, so they print their own error line with the kernel name and then throw. OpenCL requires
 * every kernel argument to be set with setArg before enqueueNDRange is called.
 */
#include "corvex/gpu/opencl/OclKernel.h"

#include <stdexcept>

#include "corvex/gpu/opencl/OclError.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

// m_kernel is declared before m_name, so it is initialised first. If the kernel cannot be created,
// the exception leaves m_name unbuilt.
OclKernel::OclKernel(cl_program program, const char *name) :
    m_kernel(OclLib::createKernel(program, name)),
    m_name(name)
{
}


OclKernel::~OclKernel()
{
    OclLib::releaseKernel(m_kernel);
}


void OclKernel::enqueueNDRange(cl_command_queue queue, uint32_t workDim, const size_t *globalOffset,
                               const size_t *globalSize, const size_t *localSize)
{
    // A null localSize lets the driver choose the work-group size. A null globalOffset starts
    // every dimension at zero.
    const cl_int status = OclLib::enqueueNDRangeKernel(queue, m_kernel, workDim, globalOffset, globalSize, localSize);
    if (status != CL_SUCCESS) {
        Logger::print(LogLevel::ERR,
                      "%s \x1b[0;31merror \x1b[0m\x1b[1;31m%s\x1b[0m\x1b[0;31m when calling \x1b[0m"
                      "\x1b[1;31mclEnqueueNDRangeKernel\x1b[0m\x1b[0;31m for kernel \x1b[0m\x1b[1;31m%s\x1b[0m",
                      LogTag::opencl(), OclError::toString(status), m_name.data());
        throw std::runtime_error(OclError::toString(status));
    }
}


void OclKernel::setArg(uint32_t index, size_t size, const void *value)
{
    // The template overload arrives here with sizeof(T) and the address of its argument.
    const cl_int status = OclLib::setKernelArg(m_kernel, index, size, value);
    if (status != CL_SUCCESS) {
        Logger::print(LogLevel::ERR,
                      "%s \x1b[0;31merror \x1b[0m\x1b[1;31m%s\x1b[0m\x1b[0;31m when calling \x1b[0m"
                      "\x1b[1;31mclSetKernelArg\x1b[0m\x1b[0;31m for kernel \x1b[0m\x1b[1;31m%s\x1b[0m"
                      "\x1b[0;31m argument \x1b[0m\x1b[1;31m%u\x1b[0m\x1b[0;31m size \x1b[0m\x1b[1;31m%zu\x1b[0m",
                      LogTag::opencl(), OclError::toString(status), m_name.data(), index, size);
        throw std::runtime_error(OclError::toString(status));
    }
}

} // namespace corvex
