#pragma once
// Compile-time constants of every CryptoNight algorithm: scratchpad size, loop length, line mask,
// base variant and the variant steps, plus the integer helpers of the main loop.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "corvex/runtime/Algorithm.h"

namespace corvex {

// CryptoNight variants that only GhostRider uses; they have no name in the algorithm table.
enum CnGhostRiderId : uint32_t {
    CN_GR_DARK        = 0x63130100,
    CN_GR_DARK_LITE   = 0x63130101,
    CN_GR_FAST        = 0x63150102,
    CN_GR_LITE        = 0x63140103,
    CN_GR_TURTLE      = 0x63120104,
    CN_GR_TURTLE_LITE = 0x63120105,
};

struct CnParams
{
    size_t memory = 0;        // scratchpad bytes (explode and implode cover all of it)
    uint32_t iterations = 0;
    uint32_t mask = 0;        // line-offset mask of the main loop
    int base = 0;             // 0, 1 or 2
    bool heavy = false;       // heavy passes and the signed division step
    bool randomMath = false;  // CN_R
    bool reverseShuffle = false;  // CN_RWZ, CN_UPX2
    bool rto = false;         // word 1 of the second write also XORed with a[0]
    bool ccx = false;
    bool tube = false;        // bittube2 round
    bool xhv = false;         // next address from q ^ ~d
    bool valid = false;
};

constexpr CnParams cnParams(uint32_t id)
{
    CnParams p;
    auto set = [&p](size_t memory, uint32_t iterations, uint32_t mask, int base) {
        p.memory = memory;
        p.iterations = iterations;
        p.mask = mask;
        p.base = base;
        p.valid = true;
    };
    constexpr size_t MiB = 1024 * 1024;
    constexpr size_t KiB = 1024;
    switch (id) {
    case Algorithm::CN_0: set(2 * MiB, 0x80000, 0x1FFFF0, 0); break;
    case Algorithm::CN_1: set(2 * MiB, 0x80000, 0x1FFFF0, 1); break;
    case Algorithm::CN_2: set(2 * MiB, 0x80000, 0x1FFFF0, 2); break;
    case Algorithm::CN_R: set(2 * MiB, 0x80000, 0x1FFFF0, 2); p.randomMath = true; break;
    case Algorithm::CN_FAST: set(2 * MiB, 0x40000, 0x1FFFF0, 1); break;
    case Algorithm::CN_HALF: set(2 * MiB, 0x40000, 0x1FFFF0, 2); break;
    case Algorithm::CN_XAO: set(2 * MiB, 0x100000, 0x1FFFF0, 0); break;
    case Algorithm::CN_RTO: set(2 * MiB, 0x80000, 0x1FFFF0, 1); p.rto = true; break;
    case Algorithm::CN_RWZ: set(2 * MiB, 0x60000, 0x1FFFF0, 2); p.reverseShuffle = true; break;
    case Algorithm::CN_ZLS: set(2 * MiB, 0x60000, 0x1FFFF0, 2); break;
    case Algorithm::CN_DOUBLE: set(2 * MiB, 0x100000, 0x1FFFF0, 2); break;
    case Algorithm::CN_LITE_0: set(1 * MiB, 0x40000, 0xFFFF0, 0); break;
    case Algorithm::CN_LITE_1: set(1 * MiB, 0x40000, 0xFFFF0, 1); break;
    case Algorithm::CN_HEAVY_0: set(4 * MiB, 0x40000, 0x3FFFF0, 0); p.heavy = true; break;
    case Algorithm::CN_HEAVY_TUBE: set(4 * MiB, 0x40000, 0x3FFFF0, 1); p.heavy = p.tube = p.rto = true; break;
    case Algorithm::CN_HEAVY_XHV: set(4 * MiB, 0x40000, 0x3FFFF0, 0); p.heavy = p.xhv = true; break;
    case Algorithm::CN_PICO_0: set(256 * KiB, 0x10000, 0x1FFF0, 2); break;
    case Algorithm::CN_PICO_TLO: set(256 * KiB, 0x10000, 0x3FFF0, 2); break;
    case Algorithm::CN_CCX: set(2 * MiB, 0x40000, 0x1FFFF0, 0); p.ccx = true; break;
    case Algorithm::CN_UPX2: set(128 * KiB, 0x4000, 0x1FFF0, 2); p.reverseShuffle = true; break;
    case CN_GR_DARK: set(512 * KiB, 0x20000, 0x7FFF0, 1); break;
    case CN_GR_DARK_LITE: set(512 * KiB, 0x20000, 0x3FFF0, 1); break;
    case CN_GR_FAST: set(2 * MiB, 0x40000, 0x1FFFF0, 1); break;
    case CN_GR_LITE: set(1 * MiB, 0x40000, 0xFFFF0, 1); break;
    case CN_GR_TURTLE: set(256 * KiB, 0x10000, 0x3FFF0, 1); break;
    case CN_GR_TURTLE_LITE: set(256 * KiB, 0x10000, 0x1FFF0, 1); break;
    default: break;
    }
    return p;
}

// floor(sqrt(2^66 + 4 * input)) - 2^33: one double square root and an integer correction.
inline uint64_t cnIntegerSqrt(uint64_t input)
{
    double f = double(input) + 18446744073709551616.0;
    f = std::sqrt(f);
    f = f + f;
    f = f + -8589934592.0;
    uint64_t r = uint64_t(f);
    const uint64_t s = r >> 1;
    const uint64_t b = r & 1;
    const uint64_t r2 = s * (s + b) + (r << 32);
    r += (r2 + b > input) ? uint64_t(-1) : 0;
    r += (r2 + (uint64_t(1) << 32) < input - s) ? 1 : 0;
    return r;
}

// Low 32 bits of the quotient and the remainder of dividend by the 32-bit divisor.
inline uint64_t cnDivision(uint64_t dividend, uint32_t divisor)
{
    return (uint64_t(uint32_t(dividend / divisor))) | ((dividend % divisor) << 32);
}

// Signed division truncated toward zero; INT64_MIN / -1 gives INT64_MIN.
inline int64_t cnHeavyDivide(int64_t n, int64_t divisor)
{
    if (n == INT64_MIN && divisor == -1) {
        return INT64_MIN;
    }
    return n / divisor;
}

} // namespace corvex
