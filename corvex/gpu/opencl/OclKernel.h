#pragma once

#include <cstddef>
#include <cstdint>

#include "corvex/gpu/opencl/OclCl.h"
#include "corvex/runtime/String.h"

namespace corvex {

// One kernel of a built program. Every call that fails logs the OpenCL
// status with the kernel's name and raises std::runtime_error with the
// status name. Used by one worker thread; kernel wrappers derive from it
// and add their argument setters.
class OclKernel
{
public:
    // Throws when the program has no kernel of that name.
    OclKernel(cl_program program, const char *name);
    virtual ~OclKernel();

    OclKernel(const OclKernel &)            = delete;
    OclKernel &operator=(const OclKernel &) = delete;

    cl_kernel kernel() const     { return m_kernel; }
    const String &name() const   { return m_name; }

    void enqueueNDRange(cl_command_queue queue, uint32_t workDim, const size_t *globalOffset,
                        const size_t *globalSize, const size_t *localSize);
    void setArg(uint32_t index, size_t size, const void *value);

    template<typename T>
    void setArg(uint32_t index, const T &value) { setArg(index, sizeof(T), &value); }

private:
    cl_kernel m_kernel = nullptr;
    String m_name;
};

} // namespace corvex
