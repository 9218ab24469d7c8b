#include "corvex/gpu/opencl/OclKernelSources.h"

namespace corvex {

// Defined by the sources generated from kernels/*.cl.
extern const char kCryptonightCl[];
extern const char kCryptonightRCl[];
extern const char kCryptonightRTemplateCl[];
extern const char kRandomxCl[];


const char *OclKernelSources::get(const Algorithm &algorithm)
{
    switch (algorithm.family()) {
    case Algorithm::FAMILY_RANDOM_X:
        return kRandomxCl;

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

} // namespace corvex
