#pragma once
// Virtual machines. Vm is the abstract machine the hashing functions drive; VmBase<softAes> holds
// the state every machine shares and the AES-based steps (scratchpad fill, final hash, program
// generation); softAes is 0 for hardware AES and 1 for software AES.

#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"

#include <cstddef>
#include <cstdint>

namespace randomx {

struct alignas(16) FpRegister
{
    double lo;
    double hi;
};

// The 256-byte register file the hashing functions hash between programs.
struct alignas(64) RegisterFile
{
    uint64_t r[8];
    FpRegister f[4];
    FpRegister e[4];
    FpRegister a[4];
};
static_assert(sizeof(RegisterFile) == 256, "the register file is 256 bytes");

struct ProgramConfiguration
{
    uint64_t eMask[2];
    uint32_t readReg0, readReg1, readReg2, readReg3;
};

struct MemoryRegisters
{
    uint32_t mx;
    uint32_t ma;
    uint8_t *memory;
};

// 128 bytes of entropy followed by the instructions.
struct alignas(64) ProgramBuffer
{
    uint64_t entropy[16];
    ProgramInstruction instructions[MaxProgramSize];
};

class Vm
{
public:
    // VMs live in places handed out by createVm; destroying one never frees memory here
    // (destroyVm returns the place).
    static void *operator new(size_t, void *place) { return place; }
    static void operator delete(void *) {}

    virtual ~Vm() = default;
    virtual void setScratchpad(uint8_t *scratchpad)           = 0;
    virtual void getFinalResult(void *out)                    = 0;
    virtual void hashAndFill(void *out, uint64_t (&fillState)[8]) = 0;
    virtual void setDataset(Dataset *) {}
    virtual void setCache(Cache *) {}
    virtual void initScratchpad(void *seed) = 0;
    virtual void run(void *seed)            = 0;

    const RegisterFile &registerFile() const { return reg; }
    uint32_t vmFlags() const { return flags; }

protected:
    friend Vm *createVm(uint32_t, Cache *, Dataset *, uint8_t *, uint32_t);

    ProgramBuffer program;
    RegisterFile reg;
    ProgramConfiguration config;
    MemoryRegisters mem{0, 0, nullptr};
    uint8_t *scratchpad   = nullptr;
    void *cacheOrDataset  = nullptr;
    uint64_t datasetOffset = 0;
    uint32_t flags        = 0;
};

template <int softAes>
class VmBase : public Vm
{
public:
    void setScratchpad(uint8_t *scratchpad) override;
    void getFinalResult(void *out) override;
    void hashAndFill(void *out, uint64_t (&fillState)[8]) override;
    void initScratchpad(void *seed) override;

protected:
    // 128 + 8 x programSize bytes of the 4-round AES generator from the seed.
    void generateProgram(void *seed);
    // Registers a0-a3, ma, mx, the read registers, the dataset offset and the E mask from the entropy.
    void configure();
};

} // namespace randomx
