/*
 * Keeps one OclSharedData per device index in a process-wide map; get creates a record on first
 * use and release drops them all. build counts each device's threads and makes its RandomX dataset
 * buffer. Workers then take slices of one shared buffer through createBuffer and space their
 * rounds with adjustDelay and resumeDelay, using a running average of round time that setRunTime
 * feeds. The RandomX dataset comes through a replaceable source, Rx::acquire and Rx::release by
 * default. DatasetHold wraps that source so each ready acquisition is released exactly once.
 */
#include "corvex/gpu/opencl/OclSharedData.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/network/Job.h"
#include "corvex/rx/Rx.h"
#include "corvex/rx/RxDataset.h"
#include "corvex/runtime/SteadyClock.h"

namespace corvex {

namespace {

constexpr size_t kGiB = 1024u * 1024u * 1024u;

std::map<uint32_t, std::unique_ptr<OclSharedData>> &records()
{
    // A function-local static, so the map is built on first use.
    static std::map<uint32_t, std::unique_ptr<OclSharedData>> map;
    return map;
}

// The dataset the miner's RandomX manager has for the job's seed, held when ready.
OclSharedData::DatasetView rxAcquire(const Job &job)
{
    OclSharedData::DatasetView view;
    // Always asks for node 0's dataset.
    const RxDataset *dataset = Rx::acquire(job, 0);
    view.ready               = dataset != nullptr;
    view.memory              = dataset ? dataset->raw() : nullptr;
    return view;
}


void rxRelease()
{
    Rx::release();
}


// The installed source and its release; setDatasetSource swaps both.
OclSharedData::DatasetSource datasetSource = rxAcquire;
void (*datasetRelease)()                   = rxRelease;

} // namespace


OclSharedData &OclSharedData::get(uint32_t deviceIndex)
{
    auto &map = records();
    auto it   = map.find(deviceIndex);
    if (it == map.end()) {
        // A new record starts with zero threads and no buffers.
        it = map.emplace(deviceIndex, std::make_unique<OclSharedData>()).first;
    }
    return *it->second;
}


void OclSharedData::build(const std::vector<OclLaunchData> &launches, const Job &job)
{
    for (const OclLaunchData &launch : launches) {
        OclSharedData &shared = get(launch.device.index());
        shared.addThread();
        if (launch.algorithm.family() == Algorithm::FAMILY_RANDOM_X) {
            // Runs once per launch, but createDataset returns early when the device already has a
            // buffer, so each device makes one.
            shared.createDataset(launch.ctx, job, launch.thread.isDatasetHost());
        }
    }
}


void OclSharedData::release()
{
    for (auto &entry : records()) {
        OclLib::releaseMemObject(entry.second->m_buffer);
        OclLib::releaseMemObject(entry.second->m_dataset);
    }
    // Clearing the map destroys the records themselves after their buffers are released.
    records().clear();
}


void OclSharedData::setDatasetSource(DatasetSource source, void (*release)())
{
    // A null source restores both defaults. A source given with a null release holds nothing.
    datasetSource  = source ? source : rxAcquire;
    datasetRelease = source ? release : rxRelease;
}


OclSharedData::DatasetView OclSharedData::datasetView(const Job &job)
{
    DatasetHold hold(job);
    return hold.view();
}


OclSharedData::DatasetHold::DatasetHold(const Job &job) :
    m_view(datasetSource(job))
{
    // Only a ready view is released later, which matches one release per ready acquisition.
    if (m_view.ready) {
        m_release = datasetRelease;
    }
}


OclSharedData::DatasetHold::~DatasetHold()
{
    if (m_release) {
        m_release();
    }
}


cl_mem OclSharedData::createBuffer(cl_context ctx, size_t size, size_t &offset, size_t limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);

    // Example: 256 MiB slices for 3 threads need 768 MiB, so the buffer is 1 GiB; 512 MiB slices
    // need 1.5 GiB.
    const size_t total = std::max(size * m_threads, kGiB);
    if (limit < total) {
        return nullptr;
    }

    // Slices follow each other, so runners of different sizes never overlap;
    // one that no longer fits gets no slice.
    if (m_used + size > (m_buffer ? m_bufferSize : total)) {
        return nullptr;
    }

    if (!m_buffer) {
        m_buffer     = OclLib::createBuffer(ctx, CL_MEM_READ_WRITE, total);
        m_bufferSize = total;
    }

    // The slice's start is added to the caller's offset, not assigned to it.
    offset += m_used;
    m_used += size;
    return OclLib::retain(m_buffer);
}


uint64_t OclSharedData::adjustDelay()
{
    return adjustDelay(static_cast<int64_t>(SteadyClock::milliseconds()), sleepFor);
}


uint64_t OclSharedData::adjustDelay(int64_t now, void (*sleep)(uint64_t ms))
{
    // A single thread on a device never waits.
    if (threads() <= 1) {
        return 0;
    }

    uint64_t delay = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t previous = m_timestamp;
        m_timestamp            = now;
        // Two rounds starting in the same millisecond give no delay.
        if (now == previous) {
            return 0;
        }

        // Example: average 300 ms over 3 threads gives a 100 ms share. With 60 ms elapsed, 95 >
        // 60, so the thread sleeps 40 ms. After that the threshold is 0.75, and later rounds wait
        // only when under 75 ms have passed.
        const double share   = m_average / static_cast<double>(m_threads);
        const double elapsed = static_cast<double>(now - previous);
        if (share * m_threshold <= elapsed) {
            return 0;
        }
        m_threshold = 0.75;
        delay       = static_cast<uint64_t>(share - elapsed);
    }

    if (delay == 0) {
        return 0;
    }
    // Only a delay of 400 ms or more is cut, and it is cut to 200 ms; 399 ms is kept as is.
    if (delay >= 400) {
        delay = 200;
    }
    sleep(delay);
    return delay;
}


uint64_t OclSharedData::resumeDelay()
{
    return resumeDelay(sleepFor);
}


uint64_t OclSharedData::resumeDelay(void (*sleep)(uint64_t ms))
{
    if (threads() <= 1) {
        return 0;
    }

    uint64_t delay = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t k = m_resumeCounter++;
        // Example: the third caller (k = 2), average 300 ms, 3 threads: 2 × 0.8 × 100 = 160 ms.
        // The first caller (k = 0) does not wait.
        delay            = static_cast<uint64_t>(k * 0.8 * m_average / static_cast<double>(m_threads));
    }

    if (delay == 0) {
        return 0;
    }
    delay = std::min<uint64_t>(delay, 1000);
    sleep(delay);
    return delay;
}


void OclSharedData::setResumeCounter(uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // On single-thread devices the counter is left alone, since resumeDelay never uses it there.
    if (m_threads > 1) {
        m_resumeCounter = value;
    }
}


void OclSharedData::setRunTime(uint64_t ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Exponential average with weight 0.1: from 300, a 400 ms round gives 310. Starting at 0, a
    // first 100 ms round gives 10.
    m_average = m_average * 0.9 + static_cast<double>(ms) * 0.1;
}


cl_mem OclSharedData::dataset(const void **host) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_dataset) {
        throw std::runtime_error("RandomX dataset is not available");
    }
    if (host) {
        *host = m_datasetHost;
    }
    return OclLib::retain(m_dataset);
}


bool OclSharedData::hasDataset() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataset != nullptr;
}


void OclSharedData::createDataset(cl_context ctx, const Job &job, bool host)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Made only once; later builds keep the existing buffer.
    if (m_dataset) {
        return;
    }

    cl_int status = CL_SUCCESS;
    if (host) {
        // The hold stops a rebuild from rewriting the host dataset while a buffer is made over it.
        // A dataset that is not ready has null memory and leaves no buffer.
        const DatasetHold hold(job);
        void *memory = const_cast<void *>(hold.memory());
        if (memory) {
            m_dataset = OclLib::createBuffer(ctx, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, kDatasetSize, memory, &status);
            m_datasetHost = m_dataset ? memory : nullptr;
        }
    }
    else {
        // A device-side buffer of kDatasetSize; m_datasetHost stays null, so dataset() reports no
        // host memory.
        m_dataset = OclLib::createBuffer(ctx, CL_MEM_READ_ONLY, kDatasetSize, nullptr, &status);
    }
}


cl_mem OclSharedData::hostDataset(cl_context ctx, const void *memory)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The buffer is remade when there is none or it lies over different host memory. Runners
    // holding retained copies of the old buffer keep them.
    if (!m_dataset || m_datasetHost != memory) {
        OclLib::releaseMemObject(m_dataset);
        m_datasetHost = nullptr;

        cl_int status = CL_SUCCESS;
        m_dataset     = memory ? OclLib::createBuffer(ctx, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, kDatasetSize,
                                                      const_cast<void *>(memory), &status)
                               : nullptr;
        // Null memory or a failed creation leaves m_dataset null, and the function throws.
        if (!m_dataset) {
            throw std::runtime_error("RandomX dataset is not available");
        }
        m_datasetHost = memory;
    }
    return OclLib::retain(m_dataset);
}


double OclSharedData::average() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_average;
}


size_t OclSharedData::threads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
}


void OclSharedData::sleepFor(uint64_t ms)
{
    // The real sleep; the test forms of adjustDelay and resumeDelay take a replacement instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace corvex
