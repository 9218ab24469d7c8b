#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

// How much of some hashing memory came as large pages: pages obtained as
// large pages, all pages counted and the bytes counted. Plain value.
struct HugePagesInfo
{
    uint64_t hugePages = 0;
    uint64_t total     = 0;
    uint64_t size      = 0;

    HugePagesInfo &operator+=(const HugePagesInfo &other)
    {
        hugePages += other.hugePages;
        total += other.total;
        size += other.size;
        return *this;
    }

    bool isFullyAllocated() const { return hugePages == total; }
    double percent() const { return total == 0 ? 0.0 : static_cast<double>(hugePages) * 100.0 / total; }
};

} // namespace corvex
