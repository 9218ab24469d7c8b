#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "corvex/backend/IMemoryPool.h"

namespace corvex {

class MemoryPool;

// One MemoryPool per NUMA node, each of the same share of the pages, made on
// the node's first request (by the thread asking, so the pages land on its
// node). A pool of 0 pages answers null and false for every node.
class NumaMemoryPool : public IMemoryPool
{
public:
    // nodes: the NUMA node count the pages are shared among (at least 1).
    NumaMemoryPool(uint64_t totalPages, bool hugePages, size_t nodes);
    ~NumaMemoryPool() override;

    bool isHugePages(uint32_t node) const override;
    uint8_t *get(size_t size, uint32_t node) override;
    void release(uint32_t node) override;

    uint64_t pagesPerNode() const           { return m_nodePages; }
    uint64_t totalPages() const             { return m_totalPages; }
    // The node's pool, or null while the node has not asked yet.
    const MemoryPool *nodePool(uint32_t node) const;

private:
    MemoryPool *getOrCreate(uint32_t node) const;

    bool m_hugePages;
    uint64_t m_nodePages;
    uint64_t m_totalPages;
    mutable std::map<uint32_t, std::unique_ptr<MemoryPool>> m_pools;
};

} // namespace corvex
