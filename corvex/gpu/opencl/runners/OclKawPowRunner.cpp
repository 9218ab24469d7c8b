/*
 * Runs the KawPow search on one OpenCL device. When the epoch changes, set uploads the shared
 * light cache under its mutex and fills the DAG with ethash_calculate_dag_item in fixed-size
 * chunks. It then takes the period's search kernel and binds its arguments. Each run resets the
 * output and stop words, launches one search over whole work-groups starting at the nonce, and
 * reads back the found nonces and the skipped-group count. jobEarlyNotification raises the stop
 * word through a second queue so that a running search can end. The DAG and light-cache buffers
 * only grow, so a smaller epoch reuses them.
 */
#include "corvex/gpu/opencl/runners/OclKawPowRunner.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "corvex/gpu/KawPowCache.h"
#include "corvex/gpu/opencl/OclError.h"
#include "corvex/gpu/opencl/OclKawPow.h"
#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/network/Job.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

constexpr size_t kMiB = 1024 * 1024;

// Read by non-blocking writes, so they must outlive them.
const uint32_t kZero[2] = { 0, 0 };
const uint32_t kStop    = 1;


// Rounds up to a multiple of step, which must not be zero: value 20 MiB with step 16 MiB gives (20
// + 15) / 16 = 2, so 32 MiB; value 0 stays 0.
size_t roundUp(size_t value, size_t step)
{
    return (value + step - 1) / step * step;
}

} // namespace


void EthashDagItemKernel::setArgs(uint32_t start, cl_mem lightCache, cl_mem dag, uint32_t dagItems, uint32_t lightItems)
{
    // calculateFastModData fills the first three words and lightItems sits in the fourth; all four
    // words go to argument 5 as one 16-byte value.
    uint32_t fastMod[4] = { 0, 0, 0, lightItems };
    KawPowCache::calculateFastModData(lightItems, fastMod[0], fastMod[1], fastMod[2]);

    const uint32_t isolate = 1;
    setArg(0, start);
    setArg(1, lightCache);
    setArg(2, dag);
    setArg(3, isolate);
    setArg(4, dagItems);
    setArg(5, sizeof(fastMod), fastMod);
}


void EthashDagItemKernel::enqueue(cl_command_queue queue, size_t global, size_t local)
{
    // One dimension and no offset; the chunk size 262144 divides evenly by both DAG work-group
    // sizes, 32 and 64.
    enqueueNDRange(queue, 1, nullptr, &global, &local);
}


OclKawPowRunner::OclKawPowRunner(size_t index, const OclLaunchData &data) : OclBaseRunner(index, data)
{
    // Only these four sizes are taken; any other worksize leaves the default of 256.
    switch (data.thread.worksize()) {
    case 64:
    case 128:
    case 256:
    case 512:
        m_workGroupSize = data.thread.worksize();
        break;

    default:
        break;
    }

    if (data.device.vendorId() == OclVendor::Nvidia) {
        m_options += " -DPLATFORM=OPENCL_PLATFORM_NVIDIA";
        m_dagWorkGroupSize = 32;
    }
}


OclKawPowRunner::~OclKawPowRunner()
{
    OclLib::releaseMemObject(m_lightCache);
    OclLib::releaseMemObject(m_dag);
    m_dagKernel.reset();
    OclLib::releaseKernel(m_searchKernel);
    OclLib::releaseCommandQueue(m_controlQueue);
    OclLib::releaseMemObject(m_stop);

    OclKawPow::clear();
}


uint64_t OclKawPowRunner::dagSize(uint32_t epoch) const
{
    return KawPowCache::dagSize(epoch);
}


void OclKawPowRunner::build()
{
    OclBaseRunner::build();
    m_dagKernel = std::make_unique<EthashDagItemKernel>(m_program);
}


void OclKawPowRunner::init()
{
    OclBaseRunner::init();
    m_controlQueue = OclLib::createCommandQueue(m_ctx, m_data.device.id());
    // Two words: word 0 is the flag jobEarlyNotification raises, and word 1 is read back by run as
    // the number of work-groups that skipped.
    m_stop         = OclLib::createBuffer(m_ctx, CL_MEM_READ_WRITE, sizeof(kZero));
}


void OclKawPowRunner::set(const Job &job, uint8_t *blob)
{
    m_blockHeight = static_cast<uint32_t>(job.height());

    // A kernel object of our own: threads that share the period's program
    // set their arguments apart.
    OclLib::releaseKernel(m_searchKernel);
    m_searchKernel = OclKawPow::get(*this, m_blockHeight, m_workGroupSize);

    // Integer division, so every height inside one epoch shares the same DAG.
    const uint32_t epoch   = m_blockHeight / KawPowCache::kEpochLength;
    const uint64_t dagSize = this->dagSize(epoch);
    // The buffer only grows; the handle is cleared right after release so the old one is never
    // released twice.
    if (m_dagCapacity < dagSize) {
        OclLib::releaseMemObject(m_dag);
        m_dag         = nullptr;
        m_dagCapacity = roundUp(dagSize, 16 * kMiB);
        m_dag         = OclLib::createBuffer(m_ctx, CL_MEM_READ_WRITE, m_dagCapacity);
    }

    // m_epoch starts at -1, so the first set always builds; it is put back to -1 on failure so the
    // next set tries again.
    if (static_cast<int32_t>(epoch) != m_epoch) {
        m_epoch = static_cast<int32_t>(epoch);
        {
            // The lock covers init, size and the blocking upload, so the shared cache cannot
            // change while it is copied.
            std::lock_guard<std::mutex> lock(KawPowCache::mutex);
            KawPowCache &cache = KawPowCache::instance;
            if (!cache.init(epoch)) {
                m_epoch = -1;
                throw std::runtime_error("KawPow light cache unavailable");
            }

            if (m_lightCacheCapacity < cache.size()) {
                OclLib::releaseMemObject(m_lightCache);
                m_lightCache         = nullptr;
                m_lightCacheCapacity = roundUp(cache.size(), 2 * kMiB);
                m_lightCache         = OclLib::createBuffer(m_ctx, CL_MEM_READ_ONLY, m_lightCacheCapacity);
            }
            m_lightCacheSize = cache.size();
            enqueueWriteBuffer(m_lightCache, CL_TRUE, 0, m_lightCacheSize, cache.data());
        }

        const double t0        = SteadyClock::milliseconds();
        // Items are 64 bytes, e.g. a 64 MiB DAG has 1048576 items.
        const uint32_t dagItems = static_cast<uint32_t>(dagSize / 64);
        m_dagKernel->setArgs(0, m_lightCache, m_dag, dagItems, static_cast<uint32_t>(m_lightCacheSize / 64));
        // One launch per kDagChunk items: 600000 items give starts 0, 262144 and 524288, so three
        // launches.
        for (uint32_t start = 0; start < dagItems; start += kDagChunk) {
            m_dagKernel->setStart(start);
            m_dagKernel->enqueue(m_queue, kDagChunk, m_dagWorkGroupSize);
        }
        // The DAG must be complete before the time is logged and before any search reads it.
        OclLib::finish(m_queue);

        Logger::print(LogLevel::INFO, "%s \x1b[0;33mKawPow\x1b[0m DAG for epoch \x1b[1;37m%u\x1b[0m calculated "
                      "\x1b[1;30m(%llums)\x1b[0m",
                      LogTag::opencl(), epoch, static_cast<unsigned long long>(SteadyClock::milliseconds() - t0));
    }

    // Without a kernel (the period did not compile) the next round fails.
    if (m_searchKernel) {
        const uint64_t target    = job.target();
        const uint32_t hackFalse = 0;
        // The kernel object is new on every set, so all six arguments are bound again; argument 3
        // is always zero.
        OclLib::setKernelArg(m_searchKernel, 0, sizeof(cl_mem), &m_dag);
        OclLib::setKernelArg(m_searchKernel, 1, sizeof(cl_mem), &m_input);
        OclLib::setKernelArg(m_searchKernel, 2, sizeof(target), &target);
        OclLib::setKernelArg(m_searchKernel, 3, sizeof(hackFalse), &hackFalse);
        OclLib::setKernelArg(m_searchKernel, 4, sizeof(cl_mem), &m_output);
        OclLib::setKernelArg(m_searchKernel, 5, sizeof(cl_mem), &m_stop);
    }

    // run uploads from this pointer every round without blocking, so the blob must stay alive
    // while rounds run.
    m_jobBlob = blob;
    enqueueWriteBuffer(m_input, CL_TRUE, 0, 40, m_jobBlob);
}


void OclKawPowRunner::run(uint32_t nonce, uint32_t *results)
{
    enqueueWriteBuffer(m_input, CL_FALSE, 0, 40, m_jobBlob);
    enqueueWriteBuffer(m_output, CL_FALSE, 0, sizeof(uint32_t), kZero);
    enqueueWriteBuffer(m_stop, CL_FALSE, 0, sizeof(kZero), kZero);
    // Cleared first so that a failed launch does not leave the last round's count.
    m_skippedHashes = 0;

    // The nonce is the global offset, so the work-item ids are the nonces nonce to nonce + global
    // - 1.
    const size_t offset = nonce;
    // Rounded down to whole groups: intensity 1000 with groups of 256 gives 768.
    const size_t global = m_intensity / m_workGroupSize * m_workGroupSize;
    const size_t local  = m_workGroupSize;
    // A missing kernel is refused here: the library would not check it.
    const cl_int status = m_searchKernel ? OclLib::enqueueNDRangeKernel(m_queue, m_searchKernel, 1, &offset, &global, &local)
                                         : CL_INVALID_KERNEL;
    if (status != CL_SUCCESS) {
        // The writes queued above read the caller's blob: they end before the caller may free it.
        OclLib::finish(m_queue);
        Logger::print(LogLevel::ERR,
                      "%s \x1b[0;31merror \x1b[0m\x1b[1;31m%s\x1b[0m\x1b[0;31m when calling \x1b[0m"
                      "\x1b[1;31mclEnqueueNDRangeKernel\x1b[0m\x1b[0;31m for kernel \x1b[0m\x1b[1;31mprogpow_search\x1b[0m",
                      LogTag::opencl(), OclError::toString(status));
        throw std::runtime_error(OclError::toString(status));
    }

    uint32_t stop[2] = {};
    uint32_t output[16] = {};
    enqueueReadBuffer(m_stop, CL_FALSE, 0, sizeof(stop), stop);
    enqueueReadBuffer(m_output, CL_TRUE, 0, sizeof(output), output);

    // Skipped groups times the group size: 3 groups of 256 means processedHashes reports 768 fewer
    // hashes.
    m_skippedHashes = stop[1] * m_workGroupSize;

    // output[0] is the count and output[1..15] the nonces; the cap of 15 keeps the copy inside the
    // 16 words read. Slot 255 of results carries the count.
    const uint32_t count = std::min(output[0], kMaxResults);
    results[0xFF]        = count;
    std::copy(output + 1, output + 1 + count, results);
}


void OclKawPowRunner::jobEarlyNotification(const Job &)
{
    // Before init there is no stop buffer to write.
    if (!m_stop) {
        return;
    }
    // The control queue does not wait behind the search on m_queue.
    const cl_int status = OclLib::enqueueWriteBuffer(m_controlQueue, m_stop, CL_TRUE, 0, sizeof(kStop), &kStop);
    if (status != CL_SUCCESS) {
        throw std::runtime_error(OclError::toString(status));
    }
}

} // namespace corvex
