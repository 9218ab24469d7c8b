#pragma once

#include <cstddef>
#include <cstdint>

#include "corvex/backend/HugePagesInfo.h"

namespace corvex {

class IMemoryPool;

// The one owner of a block of hashing memory: CPU scratchpads, RandomX
// caches and datasets, buffers of the other algorithms. The constructor takes
// memory, in order of preference, from the process-wide pool (when asked and
// the pool has room), from 1 GB pages (never on this platform), from large
// pages (2 MiB, when asked and the system grants them), and from the heap;
// data() is null only when the heap failed too, and callers test it. The
// block is released the same way it was taken when the object ends. Not
// copied. Blocks may be made and destroyed on any thread; the pool's calls
// are serialised by one process-wide mutex.
class MemoryBlock
{
public:
    enum Flags : uint64_t {
        kHugePages  = 1,   // the memory lies in large pages
        kOneGbPages = 2,   // the memory lies in 1 GB pages
        kLocked     = 4,   // the pages are locked in memory
        kPool       = 8,   // the memory is a slice of the pool
    };

    // size: raised to whole large pages. node: the NUMA node the memory is
    // meant for (chooses the pool). alignment: of heap memory; 1 takes plain
    // malloc, a power of two below 8 becomes 8; pool and page memory are
    // always aligned to their pages.
    MemoryBlock(size_t size, bool hugePages, bool oneGbPages, bool usePool, uint32_t node = 0, size_t alignment = 64);
    ~MemoryBlock();

    MemoryBlock(const MemoryBlock &)            = delete;
    MemoryBlock &operator=(const MemoryBlock &) = delete;

    HugePagesInfo hugePages() const;

    uint8_t *data() const               { return m_data; }
    size_t size() const                 { return m_size; }
    size_t capacity() const             { return m_capacity; }
    uint32_t node() const               { return m_node; }
    uint64_t flags() const              { return m_flags; }
    bool isHugePages() const            { return (m_flags & kHugePages) != 0; }
    bool isOneGbPages() const           { return (m_flags & kOneGbPages) != 0; }
    bool isFromPool() const             { return (m_flags & kPool) != 0; }

    // Creates the process-wide pool once: poolPages pages of 2 MiB (0: an
    // empty pool), in large pages when largePageSize is not 0, per NUMA node
    // when the CPU information reports two or more nodes. largePageSize
    // replaces the process-wide large-page size on the first call. The pool
    // never takes more than half of the machine's memory. Loop thread, before
    // any worker exists.
    static void init(uint64_t poolPages, uint64_t largePageSize);
    // Deletes the pool; no block of it may be alive. Loop thread.
    static void destroy();
    // The pool, or null before init().
    static IMemoryPool *pool();

    // Binds the calling thread's memory to the NUMA node of the logical
    // processor `affinity` and returns that node; 0 without binding for a
    // negative affinity or a machine with one node. A processor the topology
    // does not know, or a failed binding, logs a warning and returns 0.
    static uint32_t bindToNumaNode(int64_t affinity);

    // The pool never holds more than this many 2 MiB pages on this machine.
    static uint64_t maxPoolPages();

private:
    // The platform part: large pages advised and locked when the system allows.
    bool allocateLargePages();
    bool allocateOneGbPages();
    void freeLargePages();

    uint64_t m_size     = 0;
    uint32_t m_node     = 0;
    uint64_t m_capacity = 0;
    uint64_t m_flags    = 0;
    uint8_t *m_data     = nullptr;
};

} // namespace corvex
