/*
 * Shared CUDA runner work: init makes the plug-in context and sets up the device, set stores the
 * job's height and target for the algorithm-specific batch calls, and check logs the plug-in's
 * error text for a failed call.
 */
#include "corvex/gpu/cuda/CudaBaseRunner.h"

#include "corvex/gpu/cuda/CudaLaunchData.h"
#include "corvex/network/Job.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

namespace corvex {

CudaBaseRunner::CudaBaseRunner(size_t id, const CudaLaunchData &data) :
    m_data(data),
    m_threadId(id)
{
}


CudaBaseRunner::~CudaBaseRunner()
{
    CudaLib::release(m_ctx);
}


size_t CudaBaseRunner::intensity() const
{
    // Both factors are widened to size_t before multiplying, so 64 blocks of 32 threads give 2048
    // nonces per batch.
    return static_cast<size_t>(m_data.thread.blocks()) * static_cast<size_t>(m_data.thread.threads());
}


bool CudaBaseRunner::init()
{
    const CudaThread &thread = m_data.thread;
    m_ctx = CudaLib::alloc(thread.index(), static_cast<int32_t>(thread.bfactor()), static_cast<int32_t>(thread.bsleep()));
    // deviceInit runs only after deviceInfo succeeds; on a failure the context stays set until the
    // destructor releases it.
    return check(CudaLib::deviceInfo(m_ctx, thread.blocks(), thread.threads(), m_data.algorithm, thread.datasetHost())) &&
           check(CudaLib::deviceInit(m_ctx));
}


bool CudaBaseRunner::set(const Job &job, uint8_t *blob)
{
    m_height = job.height();
    m_target = job.target();
    return check(CudaLib::setJob(m_ctx, blob, job.size(), job.algorithm()));
}


void CudaBaseRunner::printError(size_t id, const char *text)
{
    Logger::print(LogLevel::ERR,
                  "%s\x1b[0;31m thread \x1b[0m\x1b[1;31m#%zu\x1b[0m\x1b[0;31m failed with error \x1b[0m\x1b[1;31m%s\x1b[0m",
                  LogTag::nvidia(), id, text);
}


bool CudaBaseRunner::check(bool result) const
{
    if (!result) {
        // A failure that comes with no error text is passed on without a log line.
        if (const char *text = CudaLib::lastError(m_ctx)) {
            printError(m_threadId, text);
        }
    }
    return result;
}

} // namespace corvex
