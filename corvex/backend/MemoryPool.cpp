/*
 * Hands out consecutive slices of one aligned block, counting them and rewinding once all are
 * released.
 */
#include "corvex/backend/MemoryPool.h"

#include "corvex/backend/MemoryBlock.h"

namespace corvex {

MemoryPool::MemoryPool(uint64_t pages, bool hugePages, uint32_t node)
{
    if (pages == 0) {
        return;
    }

    // usePool is false because pools are built under MemoryBlock's pool mutex, which a pooled
    // request would lock again.
    m_block.reset(new MemoryBlock(pages * kPageSize + kAlignment, hugePages, false, false, node, 64));
    if (m_block->data()) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(m_block->data());
        // A block starting 5 MiB past a 16 MiB boundary gets an offset of 11 MiB.
        m_alignOffset = (kAlignment - start % kAlignment) % kAlignment;
    }
}


MemoryPool::~MemoryPool() = default;


bool MemoryPool::isHugePages(uint32_t) const
{
    return m_block && m_block->isHugePages();
}


uint8_t *MemoryPool::get(size_t size, uint32_t)
{
    if (!m_block || !m_block->data() || m_block->size() - m_offset - m_alignOffset < size) {
        return nullptr;
    }

    ++m_refs;
    uint8_t *out = m_block->data() + m_alignOffset + m_offset;
    m_offset += size;
    return out;
}


void MemoryPool::release(uint32_t)
{
    if (m_refs > 0) {
        --m_refs;
    }
    if (m_refs == 0) {
        m_offset = 0;
    }
}

} // namespace corvex
