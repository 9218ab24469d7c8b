#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvex/network/GpuShareHashing.h"

namespace corvex {
namespace test {

// A RandomX dataset of full size (0x82000000 bytes) that costs 2 MiB: one
// block of a seed's pseudo-random bytes mapped over the whole range again and
// again. A full-memory VM, a GPU kernel or a plug-in can hash over it like
// over a real dataset; two seeds give two datasets that hash differently.
class FakeRxDataset
{
public:
    static constexpr size_t kSize  = 0x82000000;
    static constexpr size_t kBlock = 2 * 1024 * 1024;

    explicit FakeRxDataset(uint32_t seed);
    ~FakeRxDataset();
    FakeRxDataset(const FakeRxDataset &)            = delete;
    FakeRxDataset &operator=(const FakeRxDataset &) = delete;

    // Null when the mapping could not be made.
    uint8_t *memory() const { return m_memory; }

private:
    uint8_t *m_memory = nullptr;
    int m_fd          = -1;
};

// The owner of the datasets as backends and share checks see it, process-wide
// and thread-safe: per first byte of a seed, a state and (once ready) a
// FakeRxDataset of that byte, made on first use and kept until clear().
class FakeRxDatasets
{
public:
    enum State { kUnknown, kPending, kReady, kLight };

    static void set(uint8_t seed, State state);
    static void clear();
    // The state of the seed's dataset; memory gets the dataset when ready.
    static State find(const std::vector<uint8_t> &seed, const uint8_t **memory = nullptr);
    // The finds of a seed while it was pending.
    static size_t pendingFinds(uint8_t seed);
};

// The share queue's RandomX check over the FakeRxDatasets of each job's
// seed, with a full-memory VM (rx/0 parameters: the caller selects them).
GpuShareHashing fakeRxShareHashing();

} // namespace test
} // namespace corvex
