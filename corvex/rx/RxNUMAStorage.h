#pragma once
// The dataset storage with one dataset per listed NUMA node. Each node's memory is taken by a
// thread bound to that node and bound to it; the dataset is computed once, on the node that holds
// the cache (the first listed one), and copied to the others by one thread per node. A worker
// gets the dataset of its own node, or the first listed node's when its node has none.
//
// Nodes that cannot be bound or get no memory are skipped with a warning. Without a cache the
// storage stays unallocated and the next build tries again; without any dataset it runs in light
// mode on the cache. Memory is taken once and reused for later seeds.
//
// init runs on the queue's background thread; the other calls come while no build runs.

#include "corvex/rx/IRxStorage.h"

#include <memory>
#include <vector>

namespace corvex {

class RxNUMAStoragePrivate;

class RxNUMAStorage : public IRxStorage
{
public:
    explicit RxNUMAStorage(const std::vector<uint32_t> &nodeset);
    ~RxNUMAStorage() override;
    RxNUMAStorage(const RxNUMAStorage &) = delete;
    RxNUMAStorage &operator=(const RxNUMAStorage &) = delete;

    bool isAllocated() const override;
    HugePagesInfo hugePages() const override;
    RxDataset *dataset(const Job &job, uint32_t nodeId) const override;
    // The mode is not used: every node's dataset is made in fast mode.
    void init(const RxSeed &seed, uint32_t threads, bool hugePages, bool oneGbPages, RxConfig::Mode mode,
              int priority, const std::atomic<bool> &stop) override;

    // Binds the calling thread's memory to the NUMA node with this operating-system index, through
    // the CPU information's topology; false when the topology has no such node or cannot bind.
    static bool bindToNUMANode(uint32_t nodeId);

private:
    std::unique_ptr<RxNUMAStoragePrivate> d_ptr;
};

} // namespace corvex
