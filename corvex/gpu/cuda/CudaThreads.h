#pragma once

#include <cstddef>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/gpu/cuda/CudaThread.h"

namespace corvex {

class Algorithm;
class CudaDevice;

// One CUDA profile: an ordered list of threads. Plain value.
class CudaThreads
{
public:
    CudaThreads() = default;
    // Only an array gives threads: each element read as a CudaThread, the
    // valid ones kept in order.
    explicit CudaThreads(const rapidjson::Value &value);
    // What the plug-in proposes for the algorithm: per device in order, the
    // device's thread when its context accepts the algorithm with the values
    // chosen by the plug-in; a device that refuses contributes nothing.
    CudaThreads(const std::vector<CudaDevice> &devices, const Algorithm &algorithm);

    bool isEmpty() const                            { return m_data.empty(); }
    size_t count() const                            { return m_data.size(); }
    const std::vector<CudaThread> &data() const     { return m_data; }
    void add(const CudaThread &thread)              { m_data.push_back(thread); }

    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    bool operator==(const CudaThreads &other) const { return m_data == other.m_data; }
    bool operator!=(const CudaThreads &other) const { return !(*this == other); }

private:
    std::vector<CudaThread> m_data;
};

} // namespace corvex
