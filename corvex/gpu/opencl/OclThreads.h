#pragma once

#include <cstddef>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/gpu/opencl/OclThread.h"

namespace corvex {

class Algorithm;
class OclDevice;

// One OpenCL thread profile: the GPU threads of one name in the "opencl"
// section. A plain value.
class OclThreads
{
public:
    OclThreads() = default;
    // An array of thread objects; threads of intensity 0 are dropped, and
    // anything but an array gives no threads.
    explicit OclThreads(const rapidjson::Value &value);
    // The generated profile: one thread per device that a rule fits.
    OclThreads(const std::vector<OclDevice> &devices, const Algorithm &algorithm);

    void add(OclThread &&thread)                    { m_data.push_back(std::move(thread)); }
    bool isEmpty() const                            { return m_data.empty(); }
    size_t count() const                            { return m_data.size(); }
    const std::vector<OclThread> &data() const      { return m_data; }

    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    bool isEqual(const OclThreads &other) const     { return m_data == other.m_data; }
    bool operator==(const OclThreads &other) const  { return isEqual(other); }

private:
    std::vector<OclThread> m_data;
};

} // namespace corvex
