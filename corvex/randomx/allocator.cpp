/*
 * Implements the aligned-heap and large-page policies and the cache release template, then
 * instantiates them here so that the header's extern declarations have their definitions.
 */
#include "corvex/randomx/allocator.h"

#include "corvex/randomx/randomx.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace randomx {

template<size_t alignment>
void *AlignedAllocator<alignment>::allocMemory(size_t size)
{
    void *p = nullptr;
    // A null pointer is also treated as failure, so allocMemory never returns null.
    if (posix_memalign(&p, alignment, size) != 0 || p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

template<size_t alignment>
void AlignedAllocator<alignment>::freeMemory(void *p, size_t /*size*/)
{
    // The size is ignored because free needs only the pointer posix_memalign returned.
    free(p);
}

void *LargePageAllocator::allocMemory(size_t size)
{
    void *p = allocLargePagesMemory(size);
    if (p == nullptr) {
        throw std::runtime_error("Failed to allocate large pages memory");
    }
    return p;
}

void LargePageAllocator::freeMemory(void *p, size_t size)
{
    freePagedMemory(p, size);
}

template<class Allocator>
void deallocCache(Cache *cache)
{
    if (cache == nullptr) {
        return;
    }
    // memory is set to null once freed, so a second release cannot free it again; releaseCache
    // disposes of the rest of the record.
    if (cache->memory != nullptr) {
        Allocator::freeMemory(cache->memory, kCacheSize);
        cache->memory = nullptr;
    }
    releaseCache(cache);
}

template struct AlignedAllocator<64>;
template void deallocCache<AlignedAllocator<64>>(Cache *cache);
template void deallocCache<LargePageAllocator>(Cache *cache);

} // namespace randomx
