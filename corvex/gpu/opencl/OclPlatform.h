#pragma once

#include "corvex/gpu/opencl/OclCl.h"
#include "corvex/gpu/opencl/OclDevice.h"
#include "corvex/runtime/String.h"

#include <rapidjson/document.h>

#include <vector>

namespace corvex {

// One OpenCL platform and its position in the platform list. Only GPUs are
// mining devices: devices() lists the platform's devices of the GPU type.
class OclPlatform
{
public:
    OclPlatform() = default;
    OclPlatform(size_t index, cl_platform_id id) : m_id(id), m_index(index) {}

    static std::vector<OclPlatform> get();   // empty when there is none
    // The listing of the print-platforms action, on standard output, after
    // loading the library from the default path; prints nothing and returns
    // false when that fails.
    static bool print();

    bool isValid() const { return m_id != nullptr; }
    cl_platform_id id() const { return m_id; }
    size_t index() const { return m_index; }

    rapidjson::Value toJSON(rapidjson::Document &doc) const;   // null for no platform
    std::vector<OclDevice> devices() const;
    String extensions() const;
    String name() const;
    String profile() const;
    String vendor() const;
    String version() const;

private:
    cl_platform_id m_id = nullptr;
    size_t m_index      = 0;
};

} // namespace corvex
