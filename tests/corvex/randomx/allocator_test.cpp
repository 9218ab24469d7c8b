// The RandomX core's memory policies: aligned heap blocks, large pages (or
// their refusal), and releasing a cache whose memory came from a policy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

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
        // The library call answers null; the allocator policy turns that into its exception.
        EXPECT_EQ(randomx::allocLargePagesMemory(2 * 1024 * 1024), nullptr);
        try {
            randomx::LargePageAllocator::allocMemory(2 * 1024 * 1024);
            FAIL() << "large pages without any reserved";
        }
        catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Failed to allocate large pages memory");
        }
    }
}


namespace {

// The process's mapped address space in bytes (VmSize), 0 when unreadable.
uint64_t mappedBytes()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stoull(line.substr(7)) * 1024;   // in kB
        }
    }
    return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#   define CORVEX_TEST_SANITIZED 1
#elif defined(__has_feature)
#   if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#       define CORVEX_TEST_SANITIZED 1
#   endif
#endif
#ifdef CORVEX_TEST_SANITIZED
constexpr bool kSanitized = true;   // their allocators keep freed blocks mapped
#else
constexpr bool kSanitized = false;
#endif

} // namespace


// The 256 MB block is served by its own mapping (well above the allocator's
// mapping threshold), so freeing it gives the address space back at once.
TEST(RandomxAllocators, DeallocCacheReleasesItsMemory)
{
    using Aligned         = randomx::AlignedAllocator<64>;
    auto *memory          = static_cast<uint8_t *>(Aligned::allocMemory(randomx::kCacheSize));
    randomx::Cache *cache = randomx::createCache(0, memory);
    ASSERT_NE(cache, nullptr);
    const uint64_t before = mappedBytes();
    randomx::deallocCache<Aligned>(cache);
    const uint64_t after = mappedBytes();
    if (!kSanitized) {
        ASSERT_GT(before, 0u);
        EXPECT_GE(before - std::min(before, after), randomx::kCacheSize) << before << " -> " << after;
    }
    randomx::deallocCache<randomx::LargePageAllocator>(nullptr);
}
