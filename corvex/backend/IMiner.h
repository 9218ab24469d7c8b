#pragma once

namespace corvex {

class Job;

// What a worker asks of the mining core: a copy of the current job, taken
// under the core's job lock. Any thread.
class IMiner
{
public:
    virtual ~IMiner() = default;

    virtual Job job() const = 0;
};

} // namespace corvex
