#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvex/gpu/opencl/OclCl.h"
#include "corvex/runtime/Algorithm.h"

namespace corvex {

class Job;
class OclLaunchData;

// The per-thread OpenCL runner of one algorithm family: a command queue, one
// device buffer holding the job blob (input, 408 bytes), the results (output,
// 256 words: found nonces, their count in word 255) and the family's own
// buffers, and the program built from the family's kernel source. Made, used
// and destroyed on its worker thread. Every OpenCL failure raises
// std::runtime_error whose text is the status name, after the wrappers'
// messages; the worker logs it and stops the thread.
class OclBaseRunner
{
public:
    static constexpr size_t kInputSize   = 408;
    static constexpr size_t kOutputSize  = 1024;
    static constexpr uint32_t kMaxResults = 255;

    OclBaseRunner(size_t id, const OclLaunchData &data);
    virtual ~OclBaseRunner();

    OclBaseRunner(const OclBaseRunner &)            = delete;
    OclBaseRunner &operator=(const OclBaseRunner &) = delete;

    virtual cl_context ctx() const                  { return m_ctx; }
    virtual const Algorithm &algorithm() const      { return m_algorithm; }
    virtual const char *buildOptions() const        { return m_options.c_str(); }
    virtual const char *deviceKey() const           { return m_deviceKey.c_str(); }
    virtual const char *source() const              { return m_source; }
    virtual const OclLaunchData &data() const       { return m_data; }
    virtual uint32_t intensity() const              { return m_intensity; }
    virtual size_t threadId() const                 { return m_threadId; }
    // Nonces reserved per round, and hashes counted for the last round.
    virtual uint32_t roundSize() const              { return m_intensity; }
    virtual uint32_t processedHashes() const        { return m_intensity; }
    virtual uint32_t deviceIndex() const;

    // The program of the family's source, through the program cache; throws
    // "CL_INVALID_PROGRAM" when there is none.
    virtual void build();
    // The queue, the runner buffer (own, or a slice of the device's shared
    // buffer) and the input and output sub-buffers.
    virtual void init();
    // One round of intensity nonces from nonce on; results gets the found
    // nonces and their count in word 255.
    virtual void run(uint32_t nonce, uint32_t *results) = 0;
    // A new job; blob is the worker's copy (408 bytes), which the runner may
    // pad in place.
    virtual void set(const Job &job, uint8_t *blob) = 0;
    // False while what the job needs is not there yet (the RandomX dataset of
    // its seed is being built): the worker waits for it, or for a newer job,
    // before it calls set.
    virtual bool isReady(const Job &) const         { return true; }
    // A new job is coming (event-loop thread).
    virtual void jobEarlyNotification(const Job &) {}
    // Bytes of the runner buffer.
    virtual size_t bufferSize() const;

    cl_program program() const                      { return m_program; }
    cl_command_queue queue() const                  { return m_queue; }

protected:
    // Rounds size up to the device's alignment unit.
    size_t align(size_t size) const;
    // The next aligned region of the runner buffer.
    cl_mem createSubBuffer(cl_mem_flags flags, size_t size);
    void enqueueReadBuffer(cl_mem buffer, cl_bool blocking, size_t offset, size_t size, void *ptr);
    void enqueueWriteBuffer(cl_mem buffer, cl_bool blocking, size_t offset, size_t size, const void *ptr);
    // Blocking read of the output into results; the count capped at 255.
    void finalize(uint32_t *results);

    cl_command_queue m_queue = nullptr;
    cl_context m_ctx         = nullptr;
    cl_mem m_buffer          = nullptr;
    cl_mem m_input           = nullptr;
    cl_mem m_output          = nullptr;
    cl_program m_program     = nullptr;
    Algorithm m_algorithm;
    const char *m_source     = nullptr;
    const OclLaunchData &m_data;
    size_t m_align           = 0;
    size_t m_threadId        = 0;
    uint32_t m_intensity     = 0;
    size_t m_offset          = 0;
    std::string m_deviceKey;
    std::string m_options;
};

} // namespace corvex
