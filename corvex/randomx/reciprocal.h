#pragma once
// The 64-bit reciprocal used by IMUL_RCP: floor(2^x / divisor) for the largest x that keeps
// the result within 64 bits. A divisor of 0 gives 0; powers of two are never passed.

#include <cstdint>

namespace randomx {

uint64_t reciprocal(uint64_t divisor);

inline bool isZeroOrPowerOf2(uint32_t x)
{
    return (x & (x - 1)) == 0;
}

} // namespace randomx
