#include "corvex/rx/RxQueue.h"

#include "corvex/network/Job.h"
#include "corvex/rx/IRxListener.h"
#include "corvex/rx/RxBasicStorage.h"
#include "corvex/rx/RxNUMAStorage.h"
#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/UvWakeup.h"

#include <algorithm>

namespace corvex {

namespace {

IRxStorage *createStorage(const std::vector<uint32_t> &nodeset)
{
    if (nodeset.empty()) {
        return new RxBasicStorage();
    }
    return new RxNUMAStorage(nodeset);
}

} // namespace

RxQueue::RxQueue(IRxListener *listener) : RxQueue(listener, createStorage) {}

RxQueue::RxQueue(IRxListener *listener, StorageFactory factory)
    : m_listener(listener), m_factory(std::move(factory)), m_wakeup(new UvWakeup(this))
{
    m_thread = std::thread(&RxQueue::backgroundInit, this);
}

RxQueue::~RxQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = kStopping;
        m_stop  = true;
    }
    m_cv.notify_all();
    m_thread.join();
    // Readers that hold the storage (a CPU check of GPU results on the
    // libuv pool) finish first; no new one gets it while stopping.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_readers == 0; });
    m_storage.reset();
}

bool RxQueue::isReady(const Job &job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return isReadyLocked(job.algorithm(), job.seed());
}

bool RxQueue::isReady(const RxSeed &seed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return isReadyLocked(seed.algorithm(), seed.data());
}

RxDataset *RxQueue::dataset(const Job &job, uint32_t nodeId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return isReadyLocked(job.algorithm(), job.seed()) ? m_storage->dataset(job, nodeId) : nullptr;
}

RxDataset *RxQueue::acquire(const Job &job, uint32_t nodeId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RxDataset *dataset = isReadyLocked(job.algorithm(), job.seed()) ? m_storage->dataset(job, nodeId) : nullptr;
    if (dataset != nullptr) {
        ++m_readers;
    }
    return dataset;
}

void RxQueue::release()
{
    // Notified under the lock: the destructor may be waiting for this
    // release and must not end the object before the call is over.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_readers == 0) {
        m_cv.notify_all();
    }
}

HugePagesInfo RxQueue::hugePages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storage && m_state == kIdle ? m_storage->hugePages() : HugePagesInfo();
}

void RxQueue::enqueue(const RxSeed &seed, const std::vector<uint32_t> &nodeset, uint32_t threads, bool hugePages,
                      bool oneGbPages, RxConfig::Mode mode, int priority)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_storage) {
            m_storage.reset(m_factory(nodeset));
        }
        if (m_state == kPending && m_seed == seed) {
            return;
        }
        m_items.push_back(Item{ hugePages, oneGbPages, priority, mode, seed, nodeset, threads });
        m_seed  = seed;
        m_state = kPending;
    }
    m_cv.notify_all();
}

void RxQueue::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != kPending) {
        return;
    }

    // The seed goes too: a stopped build leaves the storage unusable for it.
    m_items.clear();
    m_seed = RxSeed();
    if (m_building) {
        m_stop = true;
    }
    else {
        m_state = kIdle;
    }
}

void RxQueue::onWakeup()
{
    IRxListener *listener = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == kIdle) {
            listener = m_listener;
        }
    }
    if (listener != nullptr) {
        listener->onDatasetReady();
    }
}

bool RxQueue::isReadyLocked(const Algorithm &algorithm, const std::vector<uint8_t> &seed) const
{
    // The storage is asked only while no build runs.
    return m_storage && m_state == kIdle && m_storage->isAllocated() && m_seed.isEqual(algorithm, seed);
}

void RxQueue::backgroundInit()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_state != kStopping) {
        // A pending state always comes with a request that no build has taken yet.
        m_cv.wait(lock, [this] { return m_state == kStopping || !m_items.empty(); });
        // No reader holds the storage from here to the end of the build: a pending request
        // lets no new one in.
        m_cv.wait(lock, [this] { return m_state == kStopping || m_readers == 0; });
        if (m_state == kStopping) {
            break;
        }
        if (m_items.empty()) {
            continue;   // cancelled while the readers finished
        }

        // The newest request wins; those it overtook are never built.
        const Item item = m_items.back();
        m_items.clear();
        m_building = true;
        m_stop     = false;
        lock.unlock();

        const std::vector<uint8_t> &data = item.seed.data();
        const String seedHex             = HexCodec::encode(data.data(), std::min<size_t>(data.size(), 8));
        Logger::print(6,
                      "%s\x1b[1;35minit dataset%s\x1b[0m algo \x1b[1;37m%s (\x1b[0m\x1b[1;36m%u\x1b[0m\x1b[1;37m threads)\x1b[0m\x1b[0;37m seed %s...\x1b[0m",
                      LogTag::randomx(), item.nodeset.size() > 1 ? "s" : "", item.seed.algorithm().name(),
                      item.threads, seedHex.isNull() ? "" : seedHex.data());

        m_storage->init(item.seed, item.threads, item.hugePages, item.oneGbPages, item.mode, item.priority, m_stop);

        lock.lock();
        m_building = false;
        if (m_state != kStopping && m_items.empty()) {
            m_state = kIdle;
            if (!m_stop) {
                m_seed = item.seed;
                m_wakeup->send();
            }
        }
    }
}

} // namespace corvex
