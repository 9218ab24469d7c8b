#pragma once

#include <vector>

#include "corvex/runtime/Algorithm.h"

namespace corvex {

class Job;

// What the Network asks of the mining core. Event-loop thread only.
class IMiningCore
{
public:
    virtual ~IMiningCore() = default;

    // Hands the job to every backend; donate marks a job of the donation pools.
    virtual void setJob(const Job &job, bool donate) = 0;
    // Idles every worker until the next setJob.
    virtual void pause() = 0;
    virtual bool isEnabled(const Algorithm &algorithm) const = 0;
    // The algorithms some enabled backend can mine, in the core's order.
    virtual std::vector<Algorithm> algorithms() const = 0;
};

} // namespace corvex
