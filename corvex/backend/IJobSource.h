#pragma once

#include "corvex/network/Job.h"

namespace corvex {

// Where worker threads read the current job (the mining core). job() may be
// called from any thread; it returns a copy taken under the source's lock.
class IJobSource
{
public:
    virtual ~IJobSource() = default;

    virtual Job job() const = 0;
};

} // namespace corvex
