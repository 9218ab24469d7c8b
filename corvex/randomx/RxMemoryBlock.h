#pragma once
// Owned memory for RandomX caches and datasets: 64-byte aligned, in 2 MB pages when asked and
// the system grants them, else ordinary anonymous pages. `data()` is null when nothing could be
// mapped. 1 GB pages are not available on this platform.

#include <cstddef>
#include <cstdint>

namespace corvex {

// Huge-page figures of some memory: huge pages, all pages (2 MB each), bytes.
struct RxHugePages
{
    size_t hugePages = 0;
    size_t total     = 0;
    size_t size      = 0;

    RxHugePages &operator+=(const RxHugePages &other);
    bool isFullyAllocated() const { return hugePages == total; }
    double percent() const { return total == 0 ? 0.0 : hugePages * 100.0 / total; }
};

class RxMemoryBlock
{
public:
    RxMemoryBlock(size_t size, bool hugePages);
    ~RxMemoryBlock();
    RxMemoryBlock(const RxMemoryBlock &) = delete;
    RxMemoryBlock &operator=(const RxMemoryBlock &) = delete;

    uint8_t *data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    bool isHugePages() const { return m_hugePages; }
    bool isOneGbPages() const { return false; }
    RxHugePages hugePages() const;

private:
    uint8_t *m_data   = nullptr;
    size_t m_size     = 0;
    size_t m_capacity = 0;
    bool m_hugePages  = false;
};

} // namespace corvex
