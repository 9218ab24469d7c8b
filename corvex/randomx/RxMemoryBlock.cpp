/*
 * Maps memory rounded up to whole 2 MB units, trying large pages first when asked and falling back
 * to anonymous mmap. It frees the memory by the same route it was obtained, and hugePages reports
 * the mapping in 2 MB units.
 */
#include "corvex/randomx/RxMemoryBlock.h"

#include "corvex/runtime/OsMemory.h"

#include <sys/mman.h>

namespace corvex {

namespace {

constexpr size_t kPageSize = 2 * 1024 * 1024;

// Example: 3 MB rounds up to 4 MB. A size of 0 stays 0, which mmap rejects, so data stays null.
size_t roundUp(size_t size) { return (size + kPageSize - 1) / kPageSize * kPageSize; }

} // namespace

RxHugePages &RxHugePages::operator+=(const RxHugePages &other)
{
    hugePages += other.hugePages;
    total += other.total;
    size += other.size;
    return *this;
}

RxMemoryBlock::RxMemoryBlock(size_t size, bool hugePages) : m_size(size)
{
    const size_t capacity = roundUp(size);
    if (hugePages) {
        m_data = static_cast<uint8_t *>(OsMemory::allocateLargePagesMemory(capacity));
        // Set only when the large-page allocation returned memory.
        m_hugePages = m_data != nullptr;
    }
    if (m_data == nullptr) {
        // Page-aligned anonymous memory: 64-byte alignment holds and untouched pages cost nothing.
        void *p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_data = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
    }
    // Capacity stays 0 when both attempts failed, so the destructor and hugePages see nothing
    // mapped.
    m_capacity = m_data != nullptr ? capacity : 0;
}

RxMemoryBlock::~RxMemoryBlock()
{
    if (m_data == nullptr) {
        return;
    }
    if (m_hugePages) {
        OsMemory::freeLargePagesMemory(m_data, m_capacity);
    }
    else {
        munmap(m_data, m_capacity);
    }
}

RxHugePages RxMemoryBlock::hugePages() const
{
    RxHugePages info;
    if (m_data == nullptr) {
        return info;
    }
    info.total     = m_capacity / kPageSize;
    // All pages count as huge pages, or none do.
    info.hugePages = m_hugePages ? info.total : 0;
    info.size      = m_capacity;
    return info;
}

} // namespace corvex
