#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvex {

// Cryptographically secure random bytes from the operating system's random
// device, opened once on first use and kept for the life of the process.
// Safe from any thread. If the device cannot be opened or read the process
// is ended: callers sign with these bytes and must never get weak ones.
class RandomSource
{
public:
    static std::vector<uint8_t> bytes(size_t count);
    static void fill(void *out, size_t count);
};

} // namespace corvex
