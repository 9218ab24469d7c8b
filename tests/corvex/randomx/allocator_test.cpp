// The RandomX core's memory policies: aligned heap blocks, large pages (or
// their refusal), and releasing a cache whose memory came from a policy.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "corvex/randomx/allocator.h"
#include "corvex/randomx/randomx.h"
#include "corvex/runtime/OsMemory.h"

TEST(RandomxAllocators, AlignedAndLargePages)
{
    using Aligned = randomx::AlignedAllocator<64>;
    void *p = Aligned::allocMemory(1000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    Aligned::freeMemory(p, 1000);

    if (corvex::OsMemory::isHugePagesAvailable()) {
        void *large = randomx::LargePageAllocator::allocMemory(2 * 1024 * 1024);
        ASSERT_NE(large, nullptr);
        randomx::LargePageAllocator::freeMemory(large, 2 * 1024 * 1024);
    }
    else {
        try {
            randomx::LargePageAllocator::allocMemory(2 * 1024 * 1024);
            FAIL() << "large pages without any reserved";
        }
        catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Failed to allocate large pages memory");
        }
    }
}


TEST(RandomxAllocators, DeallocCacheReleasesItsMemory)
{
    using Aligned = randomx::AlignedAllocator<64>;
    auto *memory          = static_cast<uint8_t *>(Aligned::allocMemory(randomx::CacheSize));
    randomx_cache *cache  = randomx::createCache(0, memory);
    ASSERT_NE(cache, nullptr);
    randomx::deallocCache<Aligned>(cache);     // frees the memory and the record (checked under the sanitizers)
    randomx::deallocCache<randomx::LargePageAllocator>(nullptr);
}
