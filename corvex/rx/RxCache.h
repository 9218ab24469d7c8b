#pragma once
// The 256 MB RandomX cache of one seed with its memory. Made with the JIT flag first and, when
// that fails, interpreted; `isJit` is true only for a cache with compiled code (on arm64).
// `init` recomputes only for a new seed.
// Errors: a cache without memory has get() null and init answers false; no call throws.

#include "corvex/backend/MemoryBlock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace randomx {
struct Cache;
} // namespace randomx

namespace corvex {

class RxCache
{
public:
    static constexpr size_t kSize = 256 * 1024 * 1024;

    // Own block (2 MB pages when asked) on the node.
    RxCache(bool hugePages, uint32_t node);
    // Over memory that someone else owns (a dataset block); nothing when memory is null.
    explicit RxCache(uint8_t *memory);
    ~RxCache();
    RxCache(const RxCache &) = delete;
    RxCache &operator=(const RxCache &) = delete;

    // False when the seed is the one already held or there is no cache record.
    // Once stop is set the computation ends early and the cache is left for a recomputation.
    bool init(const std::vector<uint8_t> &seed, const std::atomic<bool> *stop = nullptr);
    // Forgets the seed so that the next init recomputes (the variant changed under the same bytes).
    void invalidate() { m_seed.clear(); }
    HugePagesInfo hugePages() const;

    bool isJit() const { return m_jit; }
    randomx::Cache *get() const { return m_cache; }
    const std::vector<uint8_t> &seed() const { return m_seed; }

private:
    void create(uint8_t *memory);

    bool m_jit = false;
    std::vector<uint8_t> m_seed;
    randomx::Cache *m_cache = nullptr;
    std::unique_ptr<MemoryBlock> m_memory;
};

} // namespace corvex
