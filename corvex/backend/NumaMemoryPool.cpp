/*
 * Routes each request to a per-node MemoryPool kept in a map, building it lazily on first use.
 */
#include "corvex/backend/NumaMemoryPool.h"

#include "corvex/backend/MemoryPool.h"

namespace corvex {

// Each node gets totalPages / nodes pages, or 1 page when nodes is 0 or fewer pages than nodes are
// given; 12 pages on 4 nodes give 3 each.
NumaMemoryPool::NumaMemoryPool(uint64_t totalPages, bool hugePages, size_t nodes) :
    m_hugePages(hugePages),
    m_nodePages(nodes == 0 || totalPages < nodes ? 1 : totalPages / nodes),
    m_totalPages(totalPages)
{}


NumaMemoryPool::~NumaMemoryPool() = default;


bool NumaMemoryPool::isHugePages(uint32_t node) const
{
    return m_totalPages != 0 && getOrCreate(node)->isHugePages(node);
}


uint8_t *NumaMemoryPool::get(size_t size, uint32_t node)
{
    return m_totalPages == 0 ? nullptr : getOrCreate(node)->get(size, node);
}


void NumaMemoryPool::release(uint32_t node)
{
    // Release never creates a pool; a node that never asked is ignored.
    auto it = m_pools.find(node);
    if (it != m_pools.end()) {
        it->second->release(node);
    }
}


const MemoryPool *NumaMemoryPool::nodePool(uint32_t node) const
{
    auto it = m_pools.find(node);
    return it == m_pools.end() ? nullptr : it->second.get();
}


MemoryPool *NumaMemoryPool::getOrCreate(uint32_t node) const
{
    std::unique_ptr<MemoryPool> &pool = m_pools[node];
    if (!pool) {
        pool.reset(new MemoryPool(m_nodePages, m_hugePages, node));
    }
    return pool.get();
}

} // namespace corvex
