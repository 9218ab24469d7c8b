/*
 * Holds the OpenCL state that the runners share. The constructor reads the device's alignment unit
 * and forms a device key. init() creates the queue and one buffer, then carves aligned input and
 * output sub-buffers from it by advancing m_offset. The enqueue helpers turn a failed status into
 * a runtime_error, and finalize() reads back the results. The destructor releases the program, the
 * buffers and the queue.
 */
#include "corvex/gpu/opencl/OclBaseRunner.h"

#include <algorithm>
#include <stdexcept>

#include "corvex/gpu/opencl/OclCache.h"
#include "corvex/gpu/opencl/OclError.h"
#include "corvex/gpu/opencl/OclKernelSources.h"
#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/OclSharedData.h"

namespace corvex {

namespace {

constexpr size_t kGiB = 1024u * 1024u * 1024u;


// A String with null data becomes an empty string instead of a std::string built from a null
// pointer.
std::string text(const String &value)
{
    return value.data() ? std::string(value.data(), value.size()) : std::string();
}

} // namespace


OclBaseRunner::OclBaseRunner(size_t id, const OclLaunchData &data) :
    m_ctx(data.ctx),
    m_algorithm(data.algorithm),
    m_source(OclKernelSources::get(data.algorithm)),
    m_data(data),
    m_align(OclLib::getDeviceUint(data.device.id(), CL_DEVICE_MEM_BASE_ADDR_ALIGN)),
    m_threadId(id),
    m_intensity(data.thread.intensity())
{
    // Empty parts keep their colons, so the key always has four colon-separated fields ending in
    // "64".
    m_deviceKey = text(data.device.name()) + ":" + text(data.platform.version()) + ":" +
                  text(OclLib::getDeviceString(data.device.id(), CL_DRIVER_VERSION)) + ":64";
}


OclBaseRunner::~OclBaseRunner()
{
    OclLib::releaseProgram(m_program);
    OclLib::releaseMemObject(m_input);
    OclLib::releaseMemObject(m_output);
    OclLib::releaseMemObject(m_buffer);
    OclLib::releaseCommandQueue(m_queue);
}


uint32_t OclBaseRunner::deviceIndex() const
{
    return m_data.thread.index();
}


void OclBaseRunner::build()
{
    m_program = OclCache::build(this);
    if (!m_program) {
        throw std::runtime_error(OclError::toString(CL_INVALID_PROGRAM));
    }
}


void OclBaseRunner::init()
{
    if (m_align == 0) {
        // The device gave no alignment unit: no sub-buffer can be placed.
        throw std::runtime_error(OclError::toString(CL_INVALID_DEVICE));
    }

    m_queue = OclLib::createCommandQueue(m_ctx, m_data.device.id());

    // The shared buffer is tried only on AMD devices, only when this runner needs under 1 GiB, and
    // only when the smaller of global memory and the largest allocation reaches 1 GiB. A null
    // result falls back to a private buffer of the aligned size.
    const size_t size  = align(bufferSize());
    const size_t limit = std::min<uint64_t>(m_data.device.globalMemSize(), m_data.device.maxMemAllocSize());
    if (size < kGiB && m_data.device.vendorId() == OclVendor::Amd && limit >= kGiB) {
        m_buffer = OclSharedData::get(m_data.device.index()).createBuffer(m_ctx, size, m_offset, limit);
    }
    if (!m_buffer) {
        m_buffer = OclLib::createBuffer(m_ctx, CL_MEM_READ_WRITE, size);
    }

    // The call order sets the layout: input first at m_offset, then output one aligned input size
    // further on. bufferSize() sums both aligned sizes, so both fit in a private buffer.
    m_input  = createSubBuffer(CL_MEM_READ_ONLY | CL_MEM_HOST_WRITE_ONLY, kInputSize);
    m_output = createSubBuffer(CL_MEM_READ_WRITE, kOutputSize);
}


size_t OclBaseRunner::bufferSize() const
{
    return align(kInputSize) + align(kOutputSize);
}


size_t OclBaseRunner::align(size_t size) const
{
    // Rounds up to the next multiple of m_align. With m_align 128, a size of 200 gives 128 * (199
    // / 128 + 1) = 256, a size of 256 stays 256, and 0 stays 0.
    return m_align == 0 || size == 0 ? size : m_align * ((size - 1) / m_align + 1);
}


cl_mem OclBaseRunner::createSubBuffer(cl_mem_flags flags, size_t size)
{
    // Each sub-buffer starts at the current offset, which then moves past its aligned size, so the
    // next one starts on an alignment boundary.
    cl_mem mem = OclLib::createSubBuffer(m_buffer, flags, m_offset, size);
    m_offset += align(size);
    return mem;
}


void OclBaseRunner::enqueueReadBuffer(cl_mem buffer, cl_bool blocking, size_t offset, size_t size, void *ptr)
{
    const cl_int status = OclLib::enqueueReadBuffer(m_queue, buffer, blocking, offset, size, ptr);
    if (status != CL_SUCCESS) {
        throw std::runtime_error(OclError::toString(status));
    }
}


void OclBaseRunner::enqueueWriteBuffer(cl_mem buffer, cl_bool blocking, size_t offset, size_t size, const void *ptr)
{
    const cl_int status = OclLib::enqueueWriteBuffer(m_queue, buffer, blocking, offset, size, ptr);
    if (status != CL_SUCCESS) {
        throw std::runtime_error(OclError::toString(status));
    }
}


void OclBaseRunner::finalize(uint32_t *results)
{
    enqueueReadBuffer(m_output, CL_TRUE, 0, kOutputSize, results);
    // Slot 0xFF holds the count the device wrote. It is capped at kMaxResults so that a caller
    // reading that many entries stays within what was read back. results must hold kOutputSize
    // bytes.
    results[0xFF] = std::min(results[0xFF], kMaxResults);
}

} // namespace corvex
