#include "corvex/randomx/vm_interpreted.h"

#include "corvex/randomx/dataset.h"

#include <cstring>

namespace randomx {

namespace {

constexpr uint32_t CacheLineAlignMask = 0x7FFFFFC0;

inline uint64_t load64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

inline void store64(uint8_t *p, uint64_t v)
{
    memcpy(p, &v, sizeof(v));
}

inline Vec2d loadPackedInt(const uint8_t *p)
{
    int32_t v[2];
    memcpy(v, p, sizeof(v));
    return Vec2d{double(v[0]), double(v[1])};
}

} // namespace

template <int softAes>
void InterpretedVm<softAes>::setDataset(randomx_dataset *dataset)
{
    this->cacheOrDataset = dataset;
    this->mem.memory     = dataset->memory;
}

template <int softAes>
void InterpretedVm<softAes>::run(void *seed)
{
    this->generateProgram(seed);
    this->configure();
    execute();
}

template <int softAes>
void InterpretedVm<softAes>::datasetRead(uint64_t address, uint64_t (&r)[8])
{
    const uint8_t *line = this->mem.memory + address;
    for (int i = 0; i < 8; ++i) {
        r[i] ^= load64(line + 8 * i);
    }
}

template <int softAes>
void InterpretedVm<softAes>::datasetPrefetch(uint64_t address)
{
    __builtin_prefetch(this->mem.memory + address, 0, 0);
}

template <int softAes>
void InterpretedVm<softAes>::execute()
{
    const VariantConfig &cfg = currentConfig;
    const int programSize    = int(cfg.programSize);
    const uint32_t l3Mask64  = cfg.scratchpadL3Mask64;
    const uint32_t iterations = cfg.programIterations;

    NativeRegisterFile native;
    memset(native.r, 0, sizeof(native.r));
    for (int i = 0; i < 4; ++i) {
        native.f[i] = Vec2d{0.0, 0.0};
        native.e[i] = Vec2d{0.0, 0.0};
        native.a[i] = Vec2d{this->reg.a[i].lo, this->reg.a[i].hi};
    }
    nreg = &native;

    for (int32_t &usage : registerUsage) {
        usage = -1;
    }
    for (int i = 0; i < programSize; ++i) {
        translateInstruction(registerUsage, &native, this->program.instructions[i], i, bytecode[i]);
    }

    const ProgramConfiguration &config = this->config;
    uint8_t *const scratchpad          = this->scratchpad;
    uint32_t spAddr0                   = this->mem.mx;
    uint32_t spAddr1                   = this->mem.ma;

    for (uint32_t ic = 0; ic < iterations; ++ic) {
        const uint64_t spMix = native.r[config.readReg0] ^ native.r[config.readReg1];
        spAddr0 ^= uint32_t(spMix);
        spAddr0 &= l3Mask64;
        spAddr1 ^= uint32_t(spMix >> 32);
        spAddr1 &= l3Mask64;

        for (int i = 0; i < 8; ++i) {
            native.r[i] ^= load64(scratchpad + spAddr0 + 8 * i);
        }
        for (int i = 0; i < 4; ++i) {
            native.f[i] = loadPackedInt(scratchpad + spAddr1 + 8 * i);
        }
        for (int i = 0; i < 4; ++i) {
            native.e[i] = maskExponentMantissa(loadPackedInt(scratchpad + spAddr1 + 8 * (4 + i)), config.eMask);
        }

        executeBytecode(bytecode, programSize, scratchpad, config.eMask);

        this->mem.mx ^= uint32_t(native.r[config.readReg2] ^ native.r[config.readReg3]);
        this->mem.mx &= CacheLineAlignMask;
        datasetPrefetch(this->datasetOffset + this->mem.mx);
        datasetRead(this->datasetOffset + this->mem.ma, native.r);
        const uint32_t t = this->mem.mx;
        this->mem.mx     = this->mem.ma;
        this->mem.ma     = t;

        for (int i = 0; i < 8; ++i) {
            store64(scratchpad + spAddr1 + 8 * i, native.r[i]);
        }
        for (int i = 0; i < 4; ++i) {
            native.f[i] = (Vec2d)((Vec2u)native.f[i] ^ (Vec2u)native.e[i]);
        }
        for (int i = 0; i < 4; ++i) {
            memcpy(scratchpad + spAddr0 + 16 * i, &native.f[i], 16);
        }
        spAddr0 = 0;
        spAddr1 = 0;
    }

    memcpy(this->reg.r, native.r, sizeof(native.r));
    for (int i = 0; i < 4; ++i) {
        this->reg.f[i] = FpRegister{native.f[i][0], native.f[i][1]};
        this->reg.e[i] = FpRegister{native.e[i][0], native.e[i][1]};
    }
    for (int32_t &usage : registerUsage) {
        usage = -1;
    }
    nreg = nullptr;
}

template <int softAes>
void InterpretedLightVm<softAes>::setCache(randomx_cache *cache)
{
    this->cacheOrDataset = cache;
    this->mem.memory     = cache->memory;
}

template <int softAes>
void InterpretedLightVm<softAes>::datasetRead(uint64_t address, uint64_t (&r)[8])
{
    uint64_t item[8];
    computeDatasetItem(static_cast<randomx_cache *>(this->cacheOrDataset), reinterpret_cast<uint8_t *>(item),
                       address / CacheLineSize);
    for (int i = 0; i < 8; ++i) {
        r[i] ^= item[i];
    }
}

template class InterpretedVm<0>;
template class InterpretedVm<1>;
template class InterpretedLightVm<0>;
template class InterpretedLightVm<1>;

} // namespace randomx
