#pragma once
// The memory policies of the RandomX core. The miner supplies cache and dataset memory itself, so
// none of these lies on its mining path; they serve callers that want the core to own its memory.

#include <cstddef>

namespace randomx {

struct Cache;

// 64-byte (or `alignment`) aligned heap blocks. allocMemory throws std::bad_alloc on failure;
// freeMemory ignores the size.
template<size_t alignment>
struct AlignedAllocator
{
    static void *allocMemory(size_t size);
    static void freeMemory(void *p, size_t size);
};

// Anonymous mappings in large pages. allocMemory throws std::runtime_error("Failed to allocate
// large pages memory") when the system refuses; freeMemory unmaps.
struct LargePageAllocator
{
    static void *allocMemory(size_t size);
    static void freeMemory(void *p, size_t size);
};

// Releases a cache whose 256 MB of memory came from Allocator: the memory (when present), the
// cache's compiled code (when present) and the record. Null does nothing.
template<class Allocator>
void deallocCache(Cache *cache);

extern template struct AlignedAllocator<64>;
extern template void deallocCache<AlignedAllocator<64>>(Cache *cache);
extern template void deallocCache<LargePageAllocator>(Cache *cache);

} // namespace randomx
