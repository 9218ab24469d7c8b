#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

// The process-wide pool of hashing memory behind MemoryBlock: one big block
// per NUMA node, cut into consecutive slices. Callers serialise every call
// (MemoryBlock holds the pool mutex).
class IMemoryPool
{
public:
    virtual ~IMemoryPool() = default;

    // The node's memory lies in large pages.
    virtual bool isHugePages(uint32_t node) const = 0;
    // The next size bytes of the node's block, or null when they do not fit.
    virtual uint8_t *get(size_t size, uint32_t node) = 0;
    // Gives back one slice of the node; the block is free again once every
    // slice handed out has come back.
    virtual void release(uint32_t node) = 0;
};

} // namespace corvex
