/*
 * Maps memory with mmap and switches page permissions with mprotect for JIT code, and maps, locks
 * and frees huge-page blocks. beginJitWrite and endJitWrite both go through the shared protect
 * helper, which rounds the range out to whole pages, and endJitWrite then flushes the instruction
 * cache. The large page size is a process-wide atomic that only setLargePageSize changes.
 */
#include "corvex/runtime/OsMemory.h"

#include "corvex/runtime/OsPlatform.h"

#include <atomic>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace corvex {

namespace {

// Starts at 2 MiB; it is atomic so any thread may read or set it.
std::atomic<uint64_t> pageSizeLarge{2 * 1024 * 1024};

// mprotect works on whole pages: widen the range to page bounds.
bool protect(void *p, size_t size, int prot)
{
    // A null pointer or an empty range changes nothing and counts as success.
    if (!p || size == 0) {
        return true;
    }
    const uintptr_t page  = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    // Example with 4096-byte pages: p = 0x1010 and size 0x20 give start 0x1000 and end 0x2000, one
    // page. Anything else sharing those pages gets the same permission.
    const uintptr_t end   = (reinterpret_cast<uintptr_t>(p) + size + page - 1) & ~(page - 1);
    return mprotect(reinterpret_cast<void *>(start), end - start, prot) == 0;
}

} // namespace

bool OsMemory::isHugePagesAvailable()
{
    const String &root = OsPlatform::root();
    std::ifstream in(std::string(root.data(), root.size()) + "/proc/sys/vm/nr_hugepages");
    uint64_t pages = 0;
    // A missing file or a non-numeric value fails the read and gives false.
    return (in >> pages) && pages > 0;
}

bool OsMemory::isOneGbPagesAvailable()
{
    return false;
}

// The hugePages flag is ignored. The mapping is plain anonymous memory, read-write and not
// executable until endJitWrite. MAP_FAILED is turned into null.
void *OsMemory::allocateExecutableMemory(size_t size, bool)
{
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool OsMemory::beginJitWrite(void *p, size_t size)
{
    return protectRW(p, size);
}

bool OsMemory::endJitWrite(void *p, size_t size)
{
    // The cache is flushed even when the permission change failed; the result reports only the
    // permission change.
    const bool ok = protectRX(p, size);
    flushInstructionCache(p, size);
    return ok;
}

bool OsMemory::protectRW(void *p, size_t size)
{
    return protect(p, size, PROT_READ | PROT_WRITE);
}

bool OsMemory::protectRX(void *p, size_t size)
{
    return protect(p, size, PROT_READ | PROT_EXEC);
}

void OsMemory::flushInstructionCache(void *p, size_t size)
{
    if (!p) {
        return;
    }
    char *begin = static_cast<char *>(p);
    __builtin___clear_cache(begin, begin + size);
}

void *OsMemory::allocateLargePagesMemory(size_t size)
{
    // Fails when no huge pages are reserved or free, and the caller then gets null rather than
    // MAP_FAILED.
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void *OsMemory::allocateOneGbPagesMemory(size_t)
{
    return nullptr;
}

int OsMemory::freeLargePagesMemory(void *p, size_t size)
{
    return munmap(p, size);
}

bool OsMemory::adviseAndLock(void *p, size_t size)
{
    // The advice result is ignored. Only the lock decides the result, and the lock can fail under
    // the process's memory-lock limit.
    madvise(p, size, MADV_WILLNEED);
    return mlock(p, size) == 0;
}

void OsMemory::unlock(void *p, size_t size)
{
    munlock(p, size);
}

uint64_t OsMemory::largePageSize()
{
    return pageSizeLarge.load();
}

void OsMemory::setLargePageSize(uint64_t size)
{
    // Zero is ignored so that a missing setting keeps the current value.
    if (size != 0) {
        pageSizeLarge.store(size);
    }
}

} // namespace corvex
