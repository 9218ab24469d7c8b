#pragma once

namespace corvex {

// Told when the dataset of the latest request is built (or its build failed: ask isReady).
class IRxListener
{
public:
    virtual ~IRxListener() = default;

    virtual void onDatasetReady() = 0;   // called on the event-loop thread
};

} // namespace corvex
