#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "corvex/backend/IMemoryPool.h"

namespace corvex {

class MemoryBlock;

// One block of pages + 16 MiB for one NUMA node, handed out in consecutive
// slices from its first 16 MiB boundary on, so that the scratchpads of the
// workers lie side by side. Slices are never given back one by one: the
// whole block is free again once every slice has been released. An empty
// pool (0 pages, or a block without memory) answers null and false.
class MemoryPool : public IMemoryPool
{
public:
    static constexpr uint64_t kPageSize  = 2 * 1024 * 1024;     // whatever the large-page size
    static constexpr uint64_t kAlignment = 16 * 1024 * 1024;

    MemoryPool(uint64_t pages, bool hugePages, uint32_t node = 0);
    ~MemoryPool() override;

    bool isHugePages(uint32_t node) const override;
    uint8_t *get(size_t size, uint32_t node) override;
    void release(uint32_t node) override;

    uint64_t references() const         { return m_refs; }
    uint64_t offset() const             { return m_offset; }
    uint64_t alignOffset() const        { return m_alignOffset; }
    const MemoryBlock *block() const    { return m_block.get(); }

private:
    uint64_t m_refs        = 0;
    uint64_t m_offset      = 0;
    uint64_t m_alignOffset = 0;
    std::unique_ptr<MemoryBlock> m_block;
};

} // namespace corvex
