/*
 * Makes full-size RandomX datasets that cost one 2 MiB block each, and keeps a process-wide
 * registry of them keyed by a seed's first byte. GPU share checks read that registry through
 * GpuShareHashing callbacks. set creates a seed's dataset when the seed turns kReady. find reports
 * the state and counts lookups made while the seed is pending. rxDataset adds a holder for each
 * dataset it hands out, and rxRelease removes one. clear waits until no holder is left before
 * dropping every dataset, so each pointer obtained before clear is invalid after it.
 */
#include "FakeRxDataset.h"

#include "corvex/network/Job.h"
#include "corvex/randomx/randomx.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>

namespace corvex {
namespace test {

FakeRxDataset::FakeRxDataset(uint32_t seed)
{
    // A memfd gives one set of pages that many mappings can share. On any failure the constructor
    // returns early with m_memory null, and the destructor still closes an opened fd.
    m_fd = memfd_create("fake-rx-dataset", 0);
    if (m_fd < 0 || ftruncate(m_fd, kBlock) != 0) {
        return;
    }

    void *block = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (block == MAP_FAILED) {
        return;
    }
    // seed + 1 keeps the xorshift state nonzero even for seed 0; an odd multiplier times a nonzero
    // value stays nonzero, and a zero state would stay zero forever.
    uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    auto *words = static_cast<uint64_t *>(block);
    for (size_t i = 0; i < kBlock / sizeof(uint64_t); ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        words[i] = x;
    }
    // The filled bytes stay in the memfd after this temporary mapping is removed.
    munmap(block, kBlock);

    // The whole range is reserved without backing, then covered block by block with MAP_FIXED
    // mappings of the same fd offset. That makes 0x82000000 / 0x200000 = 1040 views of one block.
    void *range = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) {
        return;
    }
    auto *base = static_cast<uint8_t *>(range);
    for (size_t offset = 0; offset < kSize; offset += kBlock) {
        if (mmap(base + offset, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_fd, 0) == MAP_FAILED) {
            // A failed overlay drops the whole reservation, including the blocks already mapped.
            munmap(range, kSize);
            return;
        }
    }
    // m_memory is set only after every block has mapped, so a non-null memory() means the full
    // range can be read.
    m_memory = base;
}


FakeRxDataset::~FakeRxDataset()
{
    if (m_memory) {
        munmap(m_memory, kSize);
    }
    if (m_fd >= 0) {
        close(m_fd);
    }
}

namespace {

// The Dataset lives next to the VM because createVm is given its address, which must stay valid
// until rxVmDestroy.
struct CheckVm
{
    randomx::Dataset dataset;
    randomx::Vm *vm = nullptr;
};


struct Entry
{
    // Counts find() calls made while the state was kPending; the count is not reset by later
    // states.
    FakeRxDatasets::State state = FakeRxDatasets::kUnknown;
    std::unique_ptr<FakeRxDataset> dataset;
    size_t pendingFinds = 0;
};

std::mutex registryMutex;
std::condition_variable registryReleased;
std::map<uint8_t, Entry> registry;
size_t holders = 0;   // CPU checks hashing over a dataset (rxDataset to rxRelease)

} // namespace


void FakeRxDatasets::set(uint8_t seed, State state)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    // operator[] creates an entry for a new seed. A later state other than kReady keeps an
    // existing dataset, so each seed byte gets its dataset at most once before clear.
    Entry &entry = registry[seed];
    entry.state  = state;
    if (state == kReady && !entry.dataset) {
        entry.dataset.reset(new FakeRxDataset(seed));
    }
}


void FakeRxDatasets::clear()
{
    // A CPU check of GPU results may still hash over a dataset (the libuv pool).
    std::unique_lock<std::mutex> lock(registryMutex);
    // The lock is held once the wait returns, so no rxDataset can add a holder while the registry
    // is cleared.
    registryReleased.wait(lock, [] { return holders == 0; });
    registry.clear();
}


FakeRxDatasets::State FakeRxDatasets::find(const std::vector<uint8_t> &seed, const uint8_t **memory)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    // An empty seed is kUnknown, and seeds that share a first byte share one entry.
    const auto it     = seed.empty() ? registry.end() : registry.find(seed[0]);
    const State state = it == registry.end() ? kUnknown : it->second.state;
    if (state == kPending) {
        ++it->second.pendingFinds;
    }
    // The pointer is null unless the state is kReady. Unlike rxDataset, this does not count as a
    // holder, so clear can free that memory under the caller.
    if (memory) {
        *memory = state == kReady ? it->second.dataset->memory() : nullptr;
    }
    return state;
}

size_t FakeRxDatasets::pendingFinds(uint8_t seed)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    const auto it = registry.find(seed);
    return it == registry.end() ? 0 : it->second.pendingFinds;
}


GpuShareHashing fakeRxShareHashing()
{
    GpuShareHashing s;
    // Held from here to rxRelease, as Rx::acquire holds the real one.
    s.rxDataset = [](const Job &job, uint32_t) -> void * {
        const uint8_t *memory = nullptr;
        std::lock_guard<std::mutex> lock(registryMutex);
        // This is the same lookup as find, but a ready dataset also adds a holder, which delays
        // clear until rxRelease.
        const auto it = job.seed().empty() ? registry.end() : registry.find(job.seed()[0]);
        if (it != registry.end() && it->second.state == FakeRxDatasets::kReady) {
            memory = it->second.dataset->memory();
            ++holders;
        }
        return const_cast<uint8_t *>(memory);
    };
    // The count drops with no check, so this pairs with each non-null result of rxDataset; the
    // last release wakes a waiting clear.
    s.rxRelease = [] {
        std::lock_guard<std::mutex> lock(registryMutex);
        if (--holders == 0) {
            registryReleased.notify_all();
        }
    };
    // The full-memory flag is always set, and hardware AES is added unless softAes. If the VM
    // cannot be made, the wrapper is freed and null is returned.
    s.rxVmCreate = [](void *dataset, uint8_t *scratchpad, bool softAes, int, uint32_t) -> void * {
        auto *check           = new CheckVm;
        check->dataset.memory = static_cast<uint8_t *>(dataset);
        const uint32_t flags  = randomx::kFlagFullMem | (softAes ? 0 : randomx::kFlagHardAes);
        check->vm             = randomx::createVm(flags, nullptr, &check->dataset, scratchpad, 0);
        if (!check->vm) {
            delete check;
            return nullptr;
        }
        return check;
    };
    s.rxVmDestroy = [](void *vm) {
        auto *check = static_cast<CheckVm *>(vm);
        // The VM goes first, while the Dataset it points to still exists inside the wrapper.
        randomx::destroyVm(check->vm);
        delete check;
    };
    s.rxCalculateHash = [](void *vm, const void *input, size_t size, void *output) {
        randomx::calculateHash(static_cast<CheckVm *>(vm)->vm, input, size, output);
    };
    return s;
}

} // namespace test
} // namespace corvex
