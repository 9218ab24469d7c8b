#pragma once

#include "corvex/runtime/Algorithm.h"

namespace corvex {

// The OpenCL C sources carried in the program (kernels/*.cl, embedded at
// build time). Read-only, any thread.
class OclKernelSources
{
public:
    // The source of an algorithm family's runner: RandomX, KawPow, or
    // CryptoNight for every other family.
    static const char *get(const Algorithm &algorithm);

    static const char *cryptonight();
    // The cn/r program parts: the header (AES, scratchpad addressing) and
    // the main-loop template with its KERNEL_NAME and random-math marks.
    static const char *cryptonightRHeader();
    static const char *cryptonightRTemplate();
    // The KawPow search template with its random-math and DAG-merge marks.
    static const char *progpowTemplate();
};

} // namespace corvex
