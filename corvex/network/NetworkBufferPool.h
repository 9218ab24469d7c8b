#pragma once

#include <cstddef>

#include <uv.h>

namespace corvex {

// Process-wide pool of 64 KiB receive buffers, carved four at a time from
// zero-filled 256 KiB blocks that live until destroy(). The smallest free
// buffer number is always handed out first, so a process with few
// connections keeps reusing its first block. Event-loop thread only.
class NetworkBufferPool
{
public:
    static constexpr size_t kBufferSize      = 65536;
    static constexpr size_t kBuffersPerBlock = 4;
    static constexpr size_t kBlockSize       = kBufferSize * kBuffersPerBlock;

    // A kBufferSize-byte buffer; creates the pool on first use.
    static char *get();

    // Returns a buffer from get(); null or a foreign pointer does nothing.
    static void release(char *buffer);

    // libuv read-buffer allocator: always one pool buffer of kBufferSize bytes.
    static void onAlloc(uv_handle_t *handle, size_t suggestedSize, uv_buf_t *buf);

    // Frees every block and the bookkeeping; a later get() starts a new pool.
    static void destroy();

    // Introspection for diagnostics and tests.
    static size_t blockCount();
    static size_t usedCount();
};

} // namespace corvex
