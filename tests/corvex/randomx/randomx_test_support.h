#pragma once
// Helpers the RandomX tests share, on the host and in the arm64 build.

#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/randomx/vm_interpreted.h"
#include "corvex/test_hex.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace randomx_test {

// Dataset memory whose untouched pages cost nothing: fill only the items a hash reads.
struct SparseDataset
{
    uint8_t *memory           = nullptr;
    randomx::Dataset *dataset = nullptr;

    SparseDataset()
    {
        void *p = mmap(nullptr, randomx::kDatasetSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        memory  = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
        dataset = randomx::createDataset(memory);
    }
    ~SparseDataset()
    {
        randomx::releaseDataset(dataset);
        munmap(memory, randomx::kDatasetSize);
    }
    SparseDataset(const SparseDataset &) = delete;
    SparseDataset &operator=(const SparseDataset &) = delete;
};

// An interpreted light VM that notes the dataset items it reads.
template <int softAes>
class RecordingLightVm : public randomx::InterpretedLightVm<softAes>
{
public:
    std::set<uint64_t> items;
    void datasetRead(uint64_t address, uint64_t (&r)[8]) override
    {
        items.insert(address / randomx::kCacheLineSize);
        randomx::InterpretedLightVm<softAes>::datasetRead(address, r);
    }
};

// First opcode byte of an instruction type under the current variant record.
inline uint8_t opcodeOf(randomx::OpcodeType type)
{
    uint32_t base = 0;
    for (uint32_t k = 0; k < uint32_t(type); ++k) {
        base += randomx::currentConfig.frequency[k];
    }
    return uint8_t(base);
}

inline randomx::ProgramInstruction ins(randomx::OpcodeType type, uint8_t dst, uint8_t src, uint8_t mod = 0,
                                       uint32_t imm = 0)
{
    return randomx::ProgramInstruction{opcodeOf(type), dst, src, mod, imm};
}

} // namespace randomx_test
