#include "corvex/randomx/reciprocal.h"

namespace randomx {

uint64_t reciprocal(uint64_t divisor)
{
    if (divisor == 0) {
        return 0;
    }

    // Start from 2^63 / divisor and extend the quotient one bit at a time, once per bit of
    // the divisor, which lands on the largest power of two whose quotient still fits.
    const uint64_t p2exp63 = 1ULL << 63;
    uint64_t quotient      = p2exp63 / divisor;
    uint64_t remainder     = p2exp63 % divisor;

    unsigned bits = 0;
    for (uint64_t b = divisor; b > 0; b >>= 1) {
        ++bits;
    }

    for (unsigned shift = 0; shift < bits; ++shift) {
        if (remainder >= divisor - remainder) {
            quotient  = quotient * 2 + 1;
            remainder = remainder * 2 - divisor;
        }
        else {
            quotient  = quotient * 2;
            remainder = remainder * 2;
        }
    }
    return quotient;
}

} // namespace randomx
