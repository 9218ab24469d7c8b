/*
 * Allocates MemoryBlock storage and owns the process-wide pool. The constructor tries the pool,
 * then 1 GB pages, large pages and the aligned heap, and records the source in m_flags so the
 * destructor can return the memory the same way. init() builds one MemoryPool or a NumaMemoryPool
 * capped by maxPoolPages(), and every use of the pool pointer happens under one mutex.
 */
#include "corvex/backend/MemoryBlock.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "corvex/backend/CpuInfoFacade.h"
#include "corvex/backend/ICpuInfo.h"
#include "corvex/backend/MemoryPool.h"
#include "corvex/backend/NumaMemoryPool.h"
#include "corvex/runtime/Logger.h"
#include "corvex/runtime/OsMemory.h"

namespace corvex {

namespace {

constexpr uint64_t kOneGb = 1024 * 1024 * 1024;
// The largest scratchpad need of one thread: eight 2 MiB lanes or five 4 MiB ones.
constexpr uint64_t kMaxPoolPagesPerThread = 16;

IMemoryPool *poolInstance = nullptr;

std::mutex &poolMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Rounds up to a multiple of step: 5 MiB by 2 MiB gives 6 MiB; a step of 0 returns the value
// unchanged.
uint64_t alignUp(uint64_t value, uint64_t step)
{
    return step == 0 ? value : (value + step - 1) / step * step;
}

bool isPowerOfTwo(size_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

uint64_t physicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size  = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

} // namespace


MemoryBlock::MemoryBlock(size_t size, bool hugePages, bool oneGbPages, bool usePool, uint32_t node, size_t alignment) :
    m_size(alignUp(size, OsMemory::largePageSize())),
    m_node(node),
    m_capacity(m_size)
{
    if (usePool) {
        std::lock_guard<std::mutex> lock(poolMutex());
        if (poolInstance) {
            // Large pages are wanted but the pool lies in ordinary ones, so a private large-page
            // block is tried first and the pool slice only if that fails.
            if (hugePages && !poolInstance->isHugePages(node) && allocateLargePages()) {
                return;
            }
            m_data = poolInstance->get(m_size, node);
            if (m_data) {
                // kPool makes the destructor hand the slice back to the pool instead of freeing
                // it; kHugePages here only mirrors the pool's pages.
                m_flags = kPool | (poolInstance->isHugePages(node) ? uint64_t(kHugePages) : 0);
                return;
            }
        }
    }

    if (oneGbPages && allocateOneGbPages()) {
        m_capacity = alignUp(size, kOneGb);
        return;
    }

    if (hugePages && allocateLargePages()) {
        return;
    }

    if (alignment == 1) {
        m_data = static_cast<uint8_t *>(malloc(m_size));
        return;
    }

    // posix_memalign needs a power of two that is a multiple of the pointer size; an alignment
    // that is not a power of two reaches it unchanged and leaves data() null.
    if (isPowerOfTwo(alignment) && alignment < 8) {
        alignment = 8;
    }
    // Huge pages were refused: large heap blocks still ask for transparent
    // ones, which need 2 MiB alignment.
    const bool transparent = hugePages && isPowerOfTwo(alignment) && m_size >= MemoryPool::kPageSize;
    if (transparent) {
        alignment = std::max<size_t>(alignment, MemoryPool::kPageSize);
    }

    void *p = nullptr;
    if (posix_memalign(&p, alignment, m_size) == 0) {
        m_data = static_cast<uint8_t *>(p);
#       ifdef MADV_HUGEPAGE
        if (transparent) {
            madvise(m_data, m_size, MADV_HUGEPAGE);
        }
#       endif
    }
}


MemoryBlock::~MemoryBlock()
{
    if (!m_data) {
        return;
    }

    if (m_flags & kPool) {
        std::lock_guard<std::mutex> lock(poolMutex());
        if (poolInstance) {
            poolInstance->release(m_node);
        }
    }
    else if (m_flags & (kHugePages | kOneGbPages)) {
        freeLargePages();
    }
    else {
        free(m_data);
    }
}


HugePagesInfo MemoryBlock::hugePages() const
{
    HugePagesInfo info;
    if (m_flags & kOneGbPages) {
        info.size      = alignUp(m_size, kOneGb);
        info.total     = info.size / kOneGb;
        info.hugePages = info.total;
        return info;
    }

    const uint64_t page = OsMemory::largePageSize();
    info.size           = alignUp(m_size, page);
    // A large-page size of 0 gives total 0. With 2 MiB pages a 6 MiB block gives total 3, and
    // hugePages 3 with kHugePages set, else 0.
    info.total          = page == 0 ? 0 : info.size / page;
    info.hugePages      = (m_flags & kHugePages) ? info.total : 0;
    return info;
}


void MemoryBlock::init(uint64_t poolPages, uint64_t largePageSize)
{
    std::lock_guard<std::mutex> lock(poolMutex());
    // Only the first call after start or destroy() has effect; later sizes and page counts are
    // ignored.
    if (poolInstance) {
        return;
    }

    OsMemory::setLargePageSize(largePageSize);

    const uint64_t pages = std::min(poolPages, maxPoolPages());
    const size_t nodes   = CpuInfoFacade::info()->nodes();
    if (nodes < 2) {
        poolInstance = new MemoryPool(pages, largePageSize != 0, 0);
    }
    else {
        // Pages are rounded up to a multiple of the node count so each node's pool is equal: 10
        // pages on 4 nodes become 12, 3 per node.
        poolInstance = new NumaMemoryPool(alignUp(pages, nodes), largePageSize != 0, nodes);
    }
}


void MemoryBlock::destroy()
{
    std::lock_guard<std::mutex> lock(poolMutex());
    delete poolInstance;
    poolInstance = nullptr;
}


IMemoryPool *MemoryBlock::pool()
{
    std::lock_guard<std::mutex> lock(poolMutex());
    return poolInstance;
}


uint64_t MemoryBlock::maxPoolPages()
{
    const uint64_t byThreads = std::max<uint64_t>(CpuInfoFacade::info()->threads(), 1) * kMaxPoolPagesPerThread;
    // Half of physical memory in 2 MiB pages. With 8 threads the thread limit is 128, and with 16
    // GiB the memory limit is 4096, so the cap is 128.
    const uint64_t byMemory  = physicalMemory() / 2 / MemoryPool::kPageSize;
    return std::min(byThreads, byMemory);
}


uint32_t MemoryBlock::bindToNumaNode(int64_t affinity)
{
    const ICpuInfo *cpu = CpuInfoFacade::info();
    if (affinity < 0 || cpu->nodes() < 2) {
        return 0;
    }

    hwloc_topology_t topology = cpu->topology();
    if (topology) {
        // Looks for the PU whose OS index equals affinity. A failed bind ends the search, and a
        // failed bind, no match or no topology all reach the warning.
        for (hwloc_obj_t pu = hwloc_get_next_obj_by_type(topology, HWLOC_OBJ_PU, nullptr); pu != nullptr;
             pu = hwloc_get_next_obj_by_type(topology, HWLOC_OBJ_PU, pu)) {
            if (static_cast<int64_t>(pu->os_index) != affinity) {
                continue;
            }
            if (cpu->membind(pu->nodeset)) {
                const int first = hwloc_bitmap_first(pu->nodeset);
                return first < 0 ? 0 : static_cast<uint32_t>(first);
            }
            break;
        }
    }

    Logger::print(LogLevel::WARNING, "CPU #%02lld warning: \"can't bind memory\"", static_cast<long long>(affinity));
    return 0;
}


bool MemoryBlock::allocateLargePages()
{
    m_data = static_cast<uint8_t *>(OsMemory::allocateLargePagesMemory(m_size));
    if (!m_data) {
        return false;
    }

    m_flags |= kHugePages;
    // A failed lock keeps the allocation; kLocked records whether freeLargePages() must unlock.
    if (OsMemory::adviseAndLock(m_data, m_size)) {
        m_flags |= kLocked;
    }
    return true;
}


bool MemoryBlock::allocateOneGbPages()
{
    m_data = static_cast<uint8_t *>(OsMemory::allocateOneGbPagesMemory(m_capacity));
    if (m_data) {
        m_flags |= kOneGbPages;
    }
    return m_data != nullptr;
}


void MemoryBlock::freeLargePages()
{
    if (m_flags & kLocked) {
        OsMemory::unlock(m_data, m_size);
    }
    OsMemory::freeLargePagesMemory(m_data, (m_flags & kOneGbPages) ? m_capacity : m_size);
}

} // namespace corvex
