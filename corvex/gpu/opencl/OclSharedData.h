#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "corvex/gpu/opencl/OclCl.h"

namespace corvex {

class Job;
class OclLaunchData;

// What the worker threads of one GPU share: a buffer their runners may carve
// their memory from, the RandomX dataset on the device, and the timing that
// spaces their rounds so that they do not start together. One record per
// device index, process-wide; the backend builds the records before it
// starts the threads (event-loop thread) and releases them after joining
// them. Each record's lock guards its fields.
class OclSharedData
{
public:
    // What the owner of the RandomX datasets holds for a job's algorithm and
    // seed: built (ready) or not yet, and the dataset memory (0x82000000
    // bytes), which is null while not ready and in light mode (ready, but
    // hashing runs on the cache alone: there is nothing the GPU can use).
    struct DatasetView
    {
        bool ready         = false;
        const void *memory = nullptr;
    };
    using DatasetSource = DatasetView (*)(const Job &job);

    static constexpr size_t kDatasetSize = 0x82000000;

    static OclSharedData &get(uint32_t deviceIndex);
    // Counts the threads of every device of the launch list and, for RandomX,
    // makes each device's dataset buffer.
    static void build(const std::vector<OclLaunchData> &launches, const Job &job);
    // Releases every record's buffers and forgets the records.
    static void release();
    // Null restores the default source, the miner's RandomX manager (node 0),
    // whose ready answers hold the dataset until Rx::release. A source given
    // here holds nothing unless release is given: then every ready answer of
    // source is matched by one call of release.
    static void setDatasetSource(DatasetSource source, void (*release)() = nullptr);
    // The dataset of the job through the installed source, let go at once:
    // for whether it is there, not for reading it.
    static DatasetView datasetView(const Job &job);

    // The job's dataset held while this lives: no build rewrites the memory
    // before the destructor. Whoever reads the host dataset (a copy to the
    // device, a round of kernels over a buffer on host memory) holds it
    // meanwhile, and briefly: the next seed's build waits for every holder.
    // Not ready (memory null) when the job's seed has no dataset now.
    class DatasetHold
    {
    public:
        explicit DatasetHold(const Job &job);
        ~DatasetHold();
        DatasetHold(const DatasetHold &) = delete;
        DatasetHold &operator=(const DatasetHold &) = delete;

        const DatasetView &view() const     { return m_view; }
        const void *memory() const          { return m_view.memory; }

    private:
        DatasetView m_view;
        void (*m_release)() = nullptr;
    };
    // Its memory alone: null while the dataset is being built or in light mode.
    static const void *datasetMemory(const Job &job)   { return datasetView(job).memory; }

    // Under the lock: null when limit is below max(size x threads, 1 GiB)
    // (the buffer's size) or the slices taken leave no room for size bytes;
    // else the shared buffer (made on first use, retained for the caller) and
    // offset advanced to this runner's slice, which follows the slices taken
    // before. Throws when the buffer cannot be made.
    cl_mem createBuffer(cl_context ctx, size_t size, size_t &offset, size_t limit);

    // Before a round: waits for this thread's share of the device's average
    // round time since the last round started on the device; returns the ms
    // slept.
    uint64_t adjustDelay();
    // After a pause: the k-th thread to resume waits k x 0.8 x average /
    // threads ms, at most 1000; returns the ms slept.
    uint64_t resumeDelay();
    void setResumeCounter(uint32_t value);
    void setRunTime(uint64_t ms);

    // The forms with the clock and the sleep given, for tests.
    uint64_t adjustDelay(int64_t now, void (*sleep)(uint64_t ms));
    uint64_t resumeDelay(void (*sleep)(uint64_t ms));

    // The dataset buffer, retained for the caller, and in host the host
    // memory it lies over (null for a buffer on the device); throws "RandomX
    // dataset is not available" when there is none.
    cl_mem dataset(const void **host = nullptr) const;
    bool hasDataset() const;
    // Makes the dataset buffer once: over the host dataset (host, held while
    // the buffer is made) or on the device; a failure, or a host dataset that
    // is not ready, leaves none.
    void createDataset(cl_context ctx, const Job &job, bool host);
    // The buffer over the host dataset at memory, retained for the caller:
    // the one there is when it lies over memory, else a new one in its place
    // (the owner of the datasets may keep each seed's in memory of its own;
    // runners that hold the old buffer keep it until they let it go). Throws
    // "RandomX dataset is not available" when none can be made.
    cl_mem hostDataset(cl_context ctx, const void *memory);

    double average() const;
    size_t threads() const;
    void addThread()                { std::lock_guard<std::mutex> lock(m_mutex); ++m_threads; }

private:
    static void sleepFor(uint64_t ms);

    cl_mem m_buffer        = nullptr;
    double m_average       = 0.0;
    double m_threshold     = 0.95;
    size_t m_bufferSize    = 0;
    size_t m_used          = 0;   // bytes of the buffer given out as slices
    size_t m_threads       = 0;
    mutable std::mutex m_mutex;
    uint32_t m_resumeCounter = 0;
    int64_t m_timestamp    = 0;
    cl_mem m_dataset       = nullptr;
    const void *m_datasetHost = nullptr;   // the host memory m_dataset lies over
};

} // namespace corvex
