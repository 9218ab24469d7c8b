#pragma once
// The background builder of RandomX datasets. Requests (enqueue) come from the event-loop thread;
// one thread of the queue builds them in the storage, always the newest request: requests that
// were overtaken before the thread took them are dropped without a build. When the build of the
// newest request ends, the listener's onDatasetReady runs on the event-loop thread (through an
// asynchronous wake-up); a build that was overtaken while it ran wakes nobody.
//
// cancel() drops the pending request and stops a build under way between batches (of dataset
// items, or of the cache's fill): nothing is ready afterwards, and the listener hears nothing,
// until a new request has been built.
//
// The storage is made on the first request (one dataset, or one per NUMA node when the request
// names nodes) and kept until the queue ends. While a build is pending or running, isReady is
// false and dataset() null for every seed: the storage is rebuilt in place. A build starts only
// once every reader that holds the storage (acquire) has let it go (release), so no thread reads
// a cache or dataset while it is rewritten; the destructor stops a build under way between
// batches of dataset items.
//
// Thread model: construction, destruction, enqueue and cancel on the event-loop thread; isReady, dataset,
// acquire, release and hugePages from any thread, never blocking on a build. The destructor
// waits for a build that is under way, which it asks to stop, and then for every reader's
// release (acquire gives nothing more once it has begun).
//
// Errors: a failed build leaves isReady false and dataset() null; no call throws.

#include "corvex/rx/IRxStorage.h"
#include "corvex/rx/RxSeed.h"
#include "corvex/runtime/IWakeupListener.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvex {

class IRxListener;
class Job;
class RxDataset;
class UvWakeup;

class RxQueue : public IWakeupListener
{
public:
    // Makes the storage for the first request's node list (empty: one dataset for the machine).
    using StorageFactory = std::function<IRxStorage *(const std::vector<uint32_t> &nodeset)>;

    // The listener is not owned and may be null. Starts the background thread.
    explicit RxQueue(IRxListener *listener);
    RxQueue(IRxListener *listener, StorageFactory factory);
    ~RxQueue() override;
    RxQueue(const RxQueue &) = delete;
    RxQueue &operator=(const RxQueue &) = delete;

    // True when the dataset of this algorithm and seed is built and no build is pending.
    bool isReady(const Job &job);
    bool isReady(const RxSeed &seed);
    // The ready dataset for the job on a NUMA node, else null.
    RxDataset *dataset(const Job &job, uint32_t nodeId);
    // Like dataset(), and a non-null answer holds the storage: no build starts before the
    // matching release(). Hold it for a short while only (one round of hashes).
    RxDataset *acquire(const Job &job, uint32_t nodeId);
    void release();
    // Zeros before the first build and while a build is pending.
    HugePagesInfo hugePages();

    // Asks for the dataset of a seed. Nothing happens when that seed is already pending.
    void enqueue(const RxSeed &seed, const std::vector<uint32_t> &nodeset, uint32_t threads, bool hugePages,
                 bool oneGbPages, RxConfig::Mode mode, int priority);
    // No dataset is wanted for now: the pending request goes, a build under way stops. Nothing
    // when no request is pending (a ready dataset stays).
    void cancel();

protected:
    void onWakeup() override;

private:
    enum State { kIdle, kPending, kStopping };

    struct Item
    {
        bool hugePages;
        bool oneGbPages;
        int priority;
        RxConfig::Mode mode;
        RxSeed seed;
        std::vector<uint32_t> nodeset;
        uint32_t threads;
    };

    // Caller holds the mutex.
    bool isReadyLocked(const Algorithm &algorithm, const std::vector<uint8_t> &seed) const;
    void backgroundInit();

    IRxListener *m_listener;
    StorageFactory m_factory;
    std::unique_ptr<IRxStorage> m_storage;
    RxSeed m_seed;
    State m_state = kIdle;
    size_t m_readers = 0;
    bool m_building  = false;          // the background thread runs a build
    std::atomic<bool> m_stop{ false };   // ends the build under way: destruction or cancel
    std::condition_variable m_cv;
    std::mutex m_mutex;
    std::unique_ptr<UvWakeup> m_wakeup;
    std::thread m_thread;
    std::vector<Item> m_items;
};

} // namespace corvex
