/*
 * Keeps one KawPow epoch's light cache and its leading DAG items in the process-wide instance.
 * init allocates first, then derives the seed, builds the light cache, computes the fast-modulo
 * constants and the DAG items across hardware threads, and records size and epoch last.
 * Light-cache and DAG sizes for all 2048 epochs are found once, lazily, by stepping down to prime
 * item counts. calculateFastModData supplies the multiply-and-shift constants that
 * LightCacheView::mod uses instead of a division.
 */
#include "corvex/gpu/KawPowCache.h"

#include "corvex/runtime/LogTag.h"
#include "corvex/runtime/Logger.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

namespace corvex {

KawPowCache KawPowCache::instance;
std::mutex KawPowCache::mutex;

namespace {

constexpr size_t kPageSize = 4096;

bool isPrime(uint64_t x)
{
    if (x < 2) {
        return false;
    }
    if (x % 2 == 0) {
        return x == 2;
    }
    for (uint64_t d = 3; d * d <= x; d += 2) {   // up to and including floor(sqrt(x))
        if (x % d == 0) {
            return false;
        }
    }
    return true;
}


struct SizeTables
{
    uint64_t light[KawPowCache::kEpochCount];
    uint64_t dag[KawPowCache::kEpochCount];

    SizeTables()
    {
        for (uint64_t e = 0; e < KawPowCache::kEpochCount; ++e) {
            // The item count stays odd, since size / 64 starts at 2^18 + 2^11 e - 1 and each step
            // removes two items. For epoch 0, the counts 262143 and 262141 are not prime, and
            // 16776896 bytes gives the prime 262139.
            uint64_t size = (1ULL << 24) + (1ULL << 17) * e - 64;
            while (!isPrime(size / 64)) {
                size -= 128;
            }
            light[e] = size;

            size = (1ULL << 30) + (1ULL << 23) * e - 128;
            while (!isPrime(size / 128)) {
                size -= 256;
            }
            dag[e] = size;
        }
    }
};


const SizeTables &tables()
{
    // Built on the first call, once even under concurrent first calls; that call pays for all 4096
    // prime searches.
    static const SizeTables t;
    return t;
}


uint64_t nowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}


void calculateRange(const LightCacheView &cache, uint32_t *out, size_t from, size_t to)
{
    size_t i = from;
    // Groups of four start at from, so a range whose length is not a multiple of four ends with
    // single items. Item i lives at out + 16 * i words.
    for (; i + 4 <= to; i += 4) {
        ethash::calculateDagItems4(reinterpret_cast<uint8_t *>(out + i * 16), static_cast<uint32_t>(i),
                                   KawPowCache::kDagParents, cache);
    }
    for (; i < to; ++i) {
        ethash::calculateDagItem(reinterpret_cast<uint8_t *>(out + i * 16), static_cast<uint32_t>(i),
                                 KawPowCache::kDagParents, cache);
    }
}

} // namespace


// 64-byte aligned, page-rounded light-cache memory.
struct KawPowCache::Block
{
    // Rounded up to whole pages: 16776896 bytes gives a capacity of 16777216.
    explicit Block(uint64_t size) : capacity((size + kPageSize - 1) / kPageSize * kPageSize)
    {
        void *p = nullptr;
        if (posix_memalign(&p, 64, capacity) != 0) {
            throw std::bad_alloc();
        }
        data = static_cast<uint8_t *>(p);
    }

    ~Block() { free(data); }

    uint8_t *data = nullptr;
    uint64_t capacity;
};


KawPowCache::KawPowCache()  = default;
KawPowCache::~KawPowCache() = default;


bool KawPowCache::init(uint32_t epoch)
{
    if (epoch >= kEpochCount) {
        return false;
    }
    // m_epoch starts at -1, so the first call never takes this shortcut.
    if (static_cast<int32_t>(epoch) == m_epoch) {
        return true;
    }

    const uint64_t start = nowMs();
    const uint64_t size  = lightCacheSize(epoch);
    // Three items more than the light cache holds: 16776896 bytes gives 262139 + 3 = 262142.
    const size_t items   = static_cast<size_t>((size + 255) / 64);

    // Every allocation comes before the first write, so a failure changes nothing.
    const size_t oldWords = dagItems.size();
    // The new block goes into a local first, so a throwing allocation leaves m_block as it was,
    // and dagItems is set back to its old length.
    std::unique_ptr<Block> block;
    try {
        dagItems.resize(items * 16);
        // An existing block with at least size bytes of capacity is reused.
        if (!m_block || m_block->capacity < size) {
            block.reset(new Block(size));
        }
    }
    catch (const std::bad_alloc &) {
        dagItems.resize(oldWords);
        return false;
    }
    if (block) {
        m_block = std::move(block);
    }

    uint8_t seed[32];
    ethash::seedHash(epoch, seed);
    ethash::buildLightCache(m_block->data, size, seed);

    LightCacheView cache;
    cache.data      = m_block->data;
    cache.size      = size;
    cache.itemCount = static_cast<uint32_t>(size / 64);
    calculateFastModData(cache.itemCount, cache.reciprocal, cache.increment, cache.shift);

    unsigned threads = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0, which is taken as one thread.
    calculateDagItems(cache, dagItems.data(), items, threads == 0 ? 1 : threads);

    m_size  = size;
    m_epoch = static_cast<int32_t>(epoch);

    Logger::print(LogLevel::INFO,
                  "%s \x1b[0;33mKawPow\x1b[0m light cache for epoch \x1b[1;37m%u\x1b[0m calculated \x1b[0;37m(%llums)\x1b[0m",
                  LogTag::miner(), epoch, static_cast<unsigned long long>(nowMs() - start));

    return true;
}


const uint8_t *KawPowCache::data() const
{
    return m_block ? m_block->data : nullptr;
}


LightCacheView KawPowCache::view() const
{
    LightCacheView cache;
    cache.data      = data();
    cache.size      = m_size;
    cache.itemCount = static_cast<uint32_t>(m_size / 64);
    if (cache.itemCount) {
        calculateFastModData(cache.itemCount, cache.reciprocal, cache.increment, cache.shift);
    }
    return cache;
}


uint64_t KawPowCache::lightCacheSize(uint32_t epoch)
{
    return epoch < kEpochCount ? tables().light[epoch] : 0;
}


uint64_t KawPowCache::dagSize(uint32_t epoch)
{
    return epoch < kEpochCount ? tables().dag[epoch] : 0;
}


const uint64_t *KawPowCache::lightCacheSizes()
{
    return tables().light;
}


const uint64_t *KawPowCache::dagSizes()
{
    return tables().dag;
}


void KawPowCache::calculateFastModData(uint32_t divisor, uint32_t &reciprocal, uint32_t &increment, uint32_t &shift)
{
    // A power of two becomes a plain shift: 1024 gives shift 10, and the quotient is index >> 10.
    if ((divisor & (divisor - 1)) == 0) {
        reciprocal = 1;
        increment  = 0;
        shift      = 0;
        for (uint32_t d = divisor; d > 1; d >>= 1) {
            ++shift;
        }
        return;
    }

    uint32_t log2 = 0;
    for (uint32_t d = divisor; d > 1; d >>= 1) {
        ++log2;
    }

    shift             = 32 + log2;
    const uint64_t m  = 1ULL << shift;
    const uint64_t q  = m / divisor;
    const uint64_t r  = m % divisor;
    // Uses 2^shift / divisor rounded down with index + 1 when the remainder is under half the
    // divisor, and rounded up otherwise. For divisor 3: shift 33, q = 2863311530, r = 2, and 2r >=
    // 3, so reciprocal is 2863311531 with increment 0. Index 5 then gives (5 * 2863311531) >> 33 =
    // 1 and 5 - 3 = 2.
    if (2 * r < divisor) {
        reciprocal = static_cast<uint32_t>(q);
        increment  = 1;
    }
    else {
        reciprocal = static_cast<uint32_t>(q + 1);
        increment  = 0;
    }
}


void KawPowCache::calculateDagItems(const LightCacheView &cache, uint32_t *out, size_t count, unsigned threads)
{
    // One thread, or fewer items than threads, computes everything inline.
    if (threads <= 1 || count < threads) {
        calculateRange(cache, out, 0, count);
        return;
    }

    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
        // Bounds taken in 64 bits split count evenly: 10 items over 4 threads give 0-2, 2-5, 5-7
        // and 7-10.
        const size_t from = static_cast<size_t>(static_cast<uint64_t>(count) * t / threads);
        const size_t to   = static_cast<size_t>(static_cast<uint64_t>(count) * (t + 1) / threads);
        try {
            workers.emplace_back(calculateRange, std::cref(cache), out, from, to);
        }
        catch (const std::system_error &) {
            // No thread: the caller computes the rest itself.
            calculateRange(cache, out, from, static_cast<size_t>(count));
            // Threads already started keep their ranges and are still joined below.
            break;
        }
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
}

} // namespace corvex
