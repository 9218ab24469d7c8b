#include "CudaTestSupport.h"

#include <stdexcept>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <uv.h>

#include "corvex/cryptonight/CnCtx.h"
#include "corvex/cryptonight/CnHash.h"
#include "corvex/gpu/KawPowShareHashing.h"
#include "corvex/network/GpuShareHashing.h"
#include "corvex/network/JobResults.h"
#include "corvex/randomx/Rx.h"
#include "corvex/randomx/RxVm.h"
#include "corvex/randomx/randomx.h"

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
    job.setBlob(std::string(size * 2, '0').c_str());
    job.setId(id);
    job.setDiff(diff);
    job.setHeight(height);
    return job;
}


namespace {

void cnCtxCreate(void **ctx, uint8_t *memory, size_t size, size_t count)
{
    CnCtx::create(reinterpret_cast<cryptonight_ctx **>(ctx), memory, size, count);
}


void cnCtxRelease(void **ctx, size_t count)
{
    CnCtx::release(reinterpret_cast<cryptonight_ctx **>(ctx), count);
}


GpuShareHashing::CnHashFn cnHashFind(const Algorithm &algorithm, int kind, int assembly)
{
    return reinterpret_cast<GpuShareHashing::CnHashFn>(
        CnHashRegistry::find(algorithm, static_cast<CnHashKind>(kind), assembly));
}


void *rxDataset(const Job &job, uint32_t node)
{
    return Rx::dataset(job, node);
}


void *rxVmCreate(void *dataset, uint8_t *scratchpad, bool softAes, int assembly, uint32_t node)
{
    int32_t kind = assembly;
    return RxVm::create(static_cast<RxDataset *>(dataset), scratchpad, softAes, kind, node);
}


void rxVmDestroy(void *vm)
{
    RxVm::destroy(static_cast<randomx::Vm *>(vm));
}


void rxCalculateHash(void *vm, const void *input, size_t size, void *output)
{
    randomx::calculateHash(static_cast<randomx::Vm *>(vm), input, size, output);
}

} // namespace


ShareQueue::ShareQueue()
{
    GpuShareHashing hashing;
    hashing.rxDataset       = rxDataset;
    hashing.rxVmCreate      = rxVmCreate;
    hashing.rxVmDestroy     = rxVmDestroy;
    hashing.rxCalculateHash = rxCalculateHash;
    hashing.cnCtxCreate  = cnCtxCreate;
    hashing.cnCtxRelease = cnCtxRelease;
    hashing.cnHashFind   = cnHashFind;
    fillKawPowShareHashing(hashing);
    JobResults::setHashing(hashing);
    JobResults::setListener(&recorder, true);
}


ShareQueue::~ShareQueue()
{
    JobResults::stop();
    for (int i = 0; i < 10; ++i) {
        uv_run(uv_default_loop(), UV_RUN_NOWAIT);
    }
}


} // namespace test
} // namespace corvex
