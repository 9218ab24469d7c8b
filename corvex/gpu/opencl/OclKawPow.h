#pragma once

#include <cstdint>
#include <string>

#include "corvex/gpu/opencl/OclCl.h"

namespace corvex {

class OclKawPowRunner;

// The KawPow search programs: one per ProgPoW period (height / 3), work-group
// size and device, generated from the period's random program, compiled and
// kept in a process-wide cache. While a period is mined, the next one is
// compiled on the builder thread. Compiles run one at a time in the process;
// every call may come from any thread.
class OclKawPow
{
public:
    // A "progpow_search" kernel of the height's period for the runner's
    // device, made for the caller (who releases it); the period's program is
    // compiled now when the cache lacks it, and the next period's is queued
    // for the builder thread. Null when the program does not compile (its
    // build log is printed on standard output).
    static cl_kernel get(const OclKawPowRunner &runner, uint32_t height, uint32_t workGroupSize);
    // Compiles (or finds) the period's program; a kernel for the caller, or null.
    static cl_kernel build(const OclKawPowRunner &runner, uint64_t period, uint32_t workGroupSize);
    // Releases every cached program; queued compiles are dropped and one in
    // progress is waited for.
    static void clear();

    // The OpenCL C text of the period's search program.
    static std::string source(uint64_t period);
    // The period's random math and DAG merges, as they stand in the source.
    static std::string randomMath(uint64_t period);
    static std::string dataLoads(uint64_t period);

    static size_t cacheSize();
    static bool isCached(uint32_t algorithm, uint32_t deviceIndex, uint64_t period, uint32_t workGroupSize);
};

} // namespace corvex
