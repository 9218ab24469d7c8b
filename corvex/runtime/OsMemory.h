#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

// Executable (JIT) memory and large pages. JIT buffers are never writable
// and executable at once: they are mapped read-write, and code generators
// call beginJitWrite before emitting and endJitWrite (read-execute plus an
// instruction-cache flush) before running the code. Permissions belong to
// the mapping, so a buffer is switched by the one thread that generates it.
// One source per system implements it (OsMemory_linux.cpp).
class OsMemory
{
public:
    static bool isHugePagesAvailable();     // the system has huge pages reserved
    static bool isOneGbPagesAvailable();    // false

    static void *allocateExecutableMemory(size_t size, bool hugePages = false);
    static bool beginJitWrite(void *p, size_t size);   // read-write
    static bool endJitWrite(void *p, size_t size);     // read-execute, then flush
    static bool protectRW(void *p, size_t size);
    static bool protectRX(void *p, size_t size);
    static void flushInstructionCache(void *p, size_t size);

    static void *allocateLargePagesMemory(size_t size);   // huge pages only; null when refused
    static void *allocateOneGbPagesMemory(size_t size);   // null
    static int freeLargePagesMemory(void *p, size_t size);

    // For large-page blocks: advise that the range is needed soon and try to
    // lock it in memory; true when locked.
    static bool adviseAndLock(void *p, size_t size);
    static void unlock(void *p, size_t size);

    static uint64_t largePageSize();
    static void setLargePageSize(uint64_t size);          // 0 keeps the current size
};

} // namespace corvex
