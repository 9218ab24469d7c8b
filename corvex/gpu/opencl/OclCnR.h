#pragma once

#include <cstdint>
#include <string>

#include "corvex/gpu/opencl/OclCl.h"

namespace corvex {

class OclBaseRunner;

// The cn/r main-loop programs: one program per ten consecutive heights (base
// = height - height mod 10) holds the kernels "cn1_" + height, each with the
// random math of its height. Programs of recent periods are kept per
// algorithm and device in a process-wide cache shared by all CryptoNight
// runners; at the last height of a period the next period's program is
// built in the background, once (one thread per program not yet cached or
// under way; ended threads are joined at the next request). Thread-safe:
// runners of every device call get() concurrently; builds are serialised.
class OclCnR
{
public:
    // The program holding "cn1_" + height, with a reference for the caller
    // (who releases it); null when it does not compile (the build log is
    // printed on standard output). The runner gives the algorithm, device,
    // context and build options.
    static cl_program get(const OclBaseRunner &runner, uint64_t height);
    // Releases every cached program; waits for a background build in progress.
    static void clear();
    // The source of the ten kernels of base .. base + 9.
    static std::string source(uint64_t base);
    // The statements of one height's random math, one per line.
    static std::string randomMath(uint64_t height);

    // Cached (algorithm, device index, base) entries, for checks.
    static size_t cacheSize();
    // Background build threads not yet joined, for checks.
    static size_t backgroundThreads();
    static bool isCached(uint32_t algorithm, uint32_t deviceIndex, uint64_t base);
};

} // namespace corvex
