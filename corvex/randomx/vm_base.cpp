/*
 * Implements the AES- and Blake2b-driven steps that every VM shares. These are filling the
 * scratchpad from a seed, hashing it into the a registers before the register file is hashed to 32
 * bytes, generating program bytes, and turning the 128 entropy bytes into the starting
 * configuration. The derived VMs call generateProgram before configure, because configure reads
 * the entropy that generateProgram writes. All sizes come from currentConfig, so the selected
 * member fixes scratchpad and program length.
 */
#include "corvex/randomx/vm.h"

#include "corvex/randomx/aes_hash.h"
#include "corvex/randomx/blake2.h"

#include <cstring>
#include <stdexcept>

namespace randomx {

namespace {

constexpr uint64_t MantissaMask     = (1ULL << 52) - 1;
constexpr uint64_t ExponentBias     = 1023;
constexpr uint32_t CacheLineAlign   = 0x7FFFFFC0;
constexpr uint64_t Mask22Bit        = (1ULL << 22) - 1;
constexpr uint64_t StaticExponent   = 0x300;

// A positive double in [1, 2^32) with random mantissa, for the `a` registers.
uint64_t smallPositiveFloatBits(uint64_t entropy)
{
    // The top five bits give an exponent 0..31 above the bias, so values lie in [1, 2^32). Top
    // bits 00011 give exponent 1026, a value in [8, 16). The 2047 mask never changes these
    // exponents.
    uint64_t exponent = entropy >> 59;
    exponent += ExponentBias;
    exponent &= 2047;
    return (exponent << 52) | (entropy & MantissaMask);
}

// E mask: 22 low mantissa bits and an exponent of 0x300 plus a random four-bit part.
uint64_t floatMask(uint64_t entropy)
{
    // The top four bits land in bits 4..7 of the exponent, so it runs from 0x300 to 0x3F0 in steps
    // of 0x10; top bits 0101 give 0x350.
    const uint64_t exponent = (StaticExponent | ((entropy >> 60) << 4)) << 52;
    return (entropy & Mask22Bit) | exponent;
}

} // namespace

template <int softAes>
void VmBase<softAes>::setScratchpad(uint8_t *sp)
{
    // setCache or setDataset must be called before this.
    if (this->cacheOrDataset == nullptr) {
        throw std::invalid_argument("Cache/Dataset not set");
    }
    this->scratchpad = sp;
}

template <int softAes>
void VmBase<softAes>::initScratchpad(void *seed)
{
    fillAes1Rx4<softAes>(seed, currentConfig.scratchpadL3, this->scratchpad);
}

template <int softAes>
void VmBase<softAes>::getFinalResult(void *out)
{
    // The scratchpad hash overwrites the a registers, so the Blake2b over the whole register file
    // covers it.
    hashAes1Rx4<softAes>(this->scratchpad, currentConfig.scratchpadL3, &this->reg.a);
    blake2bHashImpl(out, 32, &this->reg, sizeof(RegisterFile));
}

template <int softAes>
void VmBase<softAes>::hashAndFill(void *out, uint64_t (&fillState)[8])
{
    if (softAes) {
        softAesHashAndFill(this->scratchpad, currentConfig.scratchpadL3, &this->reg.a, fillState);
    }
    else {
        hashAndFillAes1Rx4<0, 2>(this->scratchpad, currentConfig.scratchpadL3, &this->reg.a, fillState);
    }
    blake2bHashImpl(out, 32, &this->reg, sizeof(RegisterFile));
}

template <int softAes>
void VmBase<softAes>::generateProgram(void *seed)
{
    // Generates 128 entropy bytes, then 8 bytes per instruction. That is 2176 bytes for
    // programSize 256 and 2368 for 280, the most ProgramBuffer holds.
    fillAes4Rx4<softAes>(seed, 128 + 8 * size_t(currentConfig.programSize), &this->program);
}

template <int softAes>
void VmBase<softAes>::configure()
{
    const uint64_t *e = this->program.entropy;
    for (int i = 0; i < 4; ++i) {
        const uint64_t lo = smallPositiveFloatBits(e[2 * i]);
        const uint64_t hi = smallPositiveFloatBits(e[2 * i + 1]);
        memcpy(&this->reg.a[i].lo, &lo, 8);
        memcpy(&this->reg.a[i].hi, &hi, 8);
    }
    // ma keeps bits 6..30 of e[8], a 64-byte-aligned value below 2^31; low bits 0x12345 give
    // 0x12340.
    this->mem.ma = uint32_t(e[8] & CacheLineAlign);
    this->mem.mx = uint32_t(e[10]);
    const uint64_t readRegs  = e[12];
    // Each read register is one of a pair (0/1, 2/3, 4/5 or 6/7), chosen by one of the low four
    // bits of e[12].
    this->config.readReg0    = 0 + (readRegs & 1);
    this->config.readReg1    = 2 + ((readRegs >> 1) & 1);
    this->config.readReg2    = 4 + ((readRegs >> 2) & 1);
    this->config.readReg3    = 6 + ((readRegs >> 3) & 1);
    // The offset is a whole number of cache lines, from 0 up to kDatasetExtraItems lines.
    this->datasetOffset      = (e[13] % (kDatasetExtraItems + 1)) * kCacheLineSize;
    this->config.eMask[0]    = floatMask(e[14]);
    this->config.eMask[1]    = floatMask(e[15]);
}

// Explicit instantiation lets other files use both AES variants without seeing these definitions.
template class VmBase<0>;
template class VmBase<1>;

} // namespace randomx
