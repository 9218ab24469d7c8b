#pragma once

namespace corvex {

class JobResult;

// The single receiver of the share queue (the Network); called on the event-loop thread.
class IJobResultListener
{
public:
    virtual ~IJobResultListener() = default;

    virtual void onJobResult(const JobResult &result) = 0;
};

} // namespace corvex
