/*
 * Maps an algorithm, or a named program part, to the OpenCL C source text that is linked into the
 * binary. Each getter returns a pointer to that static text, so callers can pass it straight to
 * program creation without copying it.
 */
#include "corvex/gpu/opencl/OclKernelSources.h"

namespace corvex {

// Defined by the sources generated from kernels/*.cl.
extern const char kCryptonightCl[];
extern const char kCryptonightRCl[];
extern const char kCryptonightRTemplateCl[];
extern const char kRandomxCl[];
extern const char kKawpowCl[];
extern const char kProgpowCl[];


const char *OclKernelSources::get(const Algorithm &algorithm)
{
    // Only the family is checked. Any family other than RandomX and KawPow, including unknown
    // ones, gets the CryptoNight source.
    switch (algorithm.family()) {
    case Algorithm::FAMILY_RANDOM_X:
        return kRandomxCl;

    case Algorithm::FAMILY_KAWPOW:
        return kKawpowCl;

    default:
        return kCryptonightCl;
    }
}


const char *OclKernelSources::cryptonight()
{
    return kCryptonightCl;
}


const char *OclKernelSources::cryptonightRHeader()
{
    return kCryptonightRCl;
}


const char *OclKernelSources::cryptonightRTemplate()
{
    return kCryptonightRTemplateCl;
}


const char *OclKernelSources::progpowTemplate()
{
    return kProgpowCl;
}

} // namespace corvex
