#include "CudaTestSupport.h"

#include <stdexcept>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <uv.h>

#include "corvex/mining/ShareHashing.h"
#include "corvex/network/JobResults.h"

namespace corvex {
namespace test {

rapidjson::Document parseJson(const char *text)
{
    rapidjson::Document doc;
    if (doc.Parse(text).HasParseError()) {
        throw std::runtime_error(std::string("bad JSON in test: ") + text);
    }
    return doc;
}


std::string toText(const rapidjson::Value &value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}


Job JobHolder::job() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_job;
}


void JobHolder::set(const Job &job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_job = job;
}


Job makeJob(Algorithm::Id algorithm, uint64_t diff, const char *id, size_t size, uint64_t height)
{
    Job job(false, Algorithm(algorithm), String("client-1"));
    // The blob is hex text, two characters per byte, so size bytes of zero.
    job.setBlob(std::string(size * 2, '0').c_str());
    job.setId(id);
    job.setDiff(diff);
    job.setHeight(height);
    return job;
}


ShareQueue::ShareQueue()
{
    installShareHashing();
    JobResults::setListener(&recorder, true);
}


ShareQueue::~ShareQueue()
{
    JobResults::stop();
    // Ten non-blocking turns of the default loop after stop let callbacks still pending run before
    // the queue is gone.
    for (int i = 0; i < 10; ++i) {
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    }
}


} // namespace test
} // namespace corvex
