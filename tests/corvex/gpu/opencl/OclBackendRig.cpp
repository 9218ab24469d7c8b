/*
 * Holds the rig's helpers: a job source guarded by a mutex, which the backend's workers read; a
 * recorder that counts results per job id; and the rig itself. The rig makes the recorder the
 * share queue's listener, builds the backend over its own config, and passes jobs through the
 * nonce allocator and the backend as the mining core would. Rounds can then run until a result for
 * a given job arrives.
 */
#include "OclBackendRig.h"

#include <rapidjson/document.h>

#include "corvex/backend/NonceAllocator.h"
#include "corvex/cryptonight/CnAes.h"
#include "corvex/network/JobResults.h"
#include "corvex/network/LoopRunner.h"

namespace corvex {
namespace test {

Job JobSource::job() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_job;
}


void JobSource::set(const Job &job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_job = job;
}


size_t ResultRecorder::count(const char *jobId) const
{
    size_t n = 0;
    for (const JobResult &result : results) {
        n += result.jobId == jobId ? 1 : 0;
    }
    return n;
}


size_t countLines(const LogCapture &log, const std::string &text)
{
    size_t count = 0;
    for (const std::string &line : log.plain()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}


OclBackendRig::OclBackendRig(const std::string &section, const GpuShareHashing &hashing)
{
    JobResults::setListener(&recorder, cnaes::hasHardwareAes());
    JobResults::setHashing(hashing);

    rapidjson::Document doc;
    doc.Parse(section.c_str());
    config.read(doc);

    // The lambda returns the rig's config by reference, so a change to config after construction
    // is seen the next time the backend reads it.
    m_backend.reset(new OclMiningBackend([this]() -> const OclConfig & { return config; }, &source));
}


OclBackendRig::~OclBackendRig()
{
    // The explicit reset ends the backend before JobResults::stop. Without it the member would be
    // destroyed only after this body has run, which is after the queue has stopped.
    m_backend.reset();
    JobResults::stop();
}


void OclBackendRig::hand(const Job &job)
{
    source.set(job);
    NonceAllocator::touch();
    m_backend->setJob(job);
}


void OclBackendRig::start()
{
    NonceAllocator::reset(0);
    NonceAllocator::setPaused(false);
}


bool OclBackendRig::mines(const Job &job, int seconds)
{
    hand(job);
    const std::string id = job.id().data();
    // runLoopUntil polls this check; it turns true at the first recorded result whose job id
    // equals this job's.
    return runLoopUntil([&] { return recorder.count(id.c_str()) >= 1; }, seconds);
}

} // namespace test
} // namespace corvex
