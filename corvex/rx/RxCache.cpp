/*
 * Owns one RandomX cache record over either its own 256 MB block or memory lent by a dataset, and
 * fills it for a seed. init compares the seed with the one held and recomputes only on a change.
 * It hands the stop flag to the Argon2 fill for just that computation. A stopped fill forgets the
 * seed, so the next init recomputes.
 */
#include "corvex/rx/RxCache.h"

#include "corvex/randomx/argon2.h"
#include "corvex/randomx/randomx.h"

namespace corvex {

RxCache::RxCache(bool hugePages, uint32_t node) : m_memory(new MemoryBlock(kSize, hugePages, false, false, node, 64))
{
    if (m_memory->data() != nullptr) {
        create(m_memory->data());
    }
}

RxCache::RxCache(uint8_t *memory)
{
    if (memory != nullptr) {
        create(memory);
    }
}

RxCache::~RxCache()
{
    randomx::releaseCache(m_cache);
    m_cache = nullptr;
    m_memory.reset();
}

bool RxCache::init(const std::vector<uint8_t> &seed, const std::atomic<bool> *stop)
{
    // An unchanged seed costs nothing; invalidate empties m_seed so that the same bytes count as
    // new.
    if (seed == m_seed) {
        return false;
    }
    // The seed is recorded before the null check, so a cache without memory still remembers it and
    // answers false.
    m_seed = seed;
    if (m_cache == nullptr) {
        return false;
    }
    // The stop flag is installed only around initCache and removed after, so a later fill is not
    // cut short by this call's flag.
    argon2::setFillStop(stop);
    randomx::initCache(m_cache, m_seed.data(), m_seed.size());
    argon2::setFillStop(nullptr);
    if (stop != nullptr && stop->load()) {
        invalidate();
    }
    return true;
}

HugePagesInfo RxCache::hugePages() const
{
    return m_memory ? m_memory->hugePages() : HugePagesInfo();
}

void RxCache::create(uint8_t *memory)
{
    // The JIT flag is tried first; a null answer retries with no flags over the same memory.
    m_cache = randomx::createCache(randomx::kFlagJit, memory);
    if (m_cache == nullptr) {
        m_cache = randomx::createCache(0, memory);
    }
    // Where the JIT's code cannot run the JIT flag gives an interpreted cache.
    m_jit = m_cache != nullptr && m_cache->jit != nullptr;
}

} // namespace corvex
