#pragma once

#include <cstdint>

namespace corvex {

// One submitted share waiting for the pool's verdict.
struct ShareSubmission
{
    ShareSubmission() = default;
    ShareSubmission(int64_t id, uint32_t backend, uint64_t actualDiff, uint64_t diff, uint64_t sendTime) :
        id(id), backend(backend), actualDiff(actualDiff), diff(diff), sendTime(sendTime)
    {}

    int64_t id          = 0;
    uint32_t backend    = 0;    // 0 CPU, 1 OpenCL, 2 CUDA
    uint64_t actualDiff = 0;    // difficulty of the found hash
    uint64_t diff       = 0;    // share difficulty of the job
    uint64_t elapsed    = 0;    // ms, set when the answer arrives
    uint64_t sendTime   = 0;    // steady ms
};

} // namespace corvex
