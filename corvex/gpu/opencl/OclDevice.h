#pragma once

#include "corvex/gpu/opencl/OclCl.h"
#include "corvex/gpu/opencl/OclVendor.h"
#include "corvex/runtime/String.h"

#include <rapidjson/document.h>

#include <cstdint>

namespace corvex {

class Algorithm;
class OclThreads;

// One OpenCL GPU: its properties are read once at construction, query
// failures leave the documented defaults. Copied by value into launch entries
// and then only read.
class OclDevice
{
public:
    enum Type : unsigned {
        Unknown,
        Baffin,
        Ellesmere,
        Polaris,
        Gfx804,
        Gfx900,
        Gfx906,
        Gfx902,
        Gfx1010,
        Gfx1011,
        Gfx1012,
        Gfx1030
    };

    struct Topology
    {
        uint8_t valid    = 0;
        uint8_t bus      = 0;
        uint8_t device   = 0;
        uint8_t function = 0;
    };

    OclDevice() = delete;
    OclDevice(uint32_t index, cl_device_id id, cl_platform_id platform);
    // A device described by its properties alone, without an OpenCL handle
    // (for the profile rules and their tests); vendorId comes from vendor.
    OclDevice(uint32_t index, const String &name, const String &vendor, Type type, uint32_t computeUnits,
              uint64_t globalMemSize, uint64_t maxMemAllocSize);

    // Classification rules, from the texts the driver reports.
    static OclVendor vendorOf(const String &deviceVendor);
    static OclVendor platformVendorOf(const String &extensions, const String &platformVendor);
    static Type typeOf(const String &name, OclVendor platformVendor);

    String printableName() const;
    uint32_t clock() const;   // MHz, 0 on failure; read on each call
    void toJSON(rapidjson::Value &out, rapidjson::Document &doc) const;
    // Appends the automatic profile thread of the first rule that fits the
    // algorithm and this device (RandomX, KawPow, GCN CryptoNight, generic
    // CryptoNight); false when none does.
    bool generate(const Algorithm &algorithm, OclThreads &out) const;

    bool isValid() const { return m_id != nullptr && m_platform != nullptr; }
    cl_device_id id() const { return m_id; }
    cl_platform_id platform() const { return m_platform; }
    const String &platformVendor() const { return m_platformVendor; }
    const String &board() const { return m_board; }
    const String &name() const { return m_name; }
    const String &vendor() const { return m_vendor; }
    const String &extensions() const { return m_extensions; }
    uint64_t maxMemAllocSize() const { return m_maxMemAllocSize; }
    uint64_t globalMemSize() const { return m_globalMemSize; }
    uint32_t computeUnits() const { return m_computeUnits; }
    uint32_t index() const { return m_index; }
    OclVendor platformVendorId() const { return m_platformVendorId; }
    OclVendor vendorId() const { return m_vendorId; }
    const Topology &topology() const { return m_topology; }
    Type type() const { return m_type; }
    String busId() const;   // "bb:dd.f", or "n/a" when unknown

private:
    cl_device_id m_id             = nullptr;
    cl_platform_id m_platform     = nullptr;
    String m_platformVendor;
    String m_board;
    String m_name;
    String m_vendor;
    String m_extensions;
    uint64_t m_maxMemAllocSize    = 0;
    uint64_t m_globalMemSize      = 0;
    uint32_t m_computeUnits       = 1;
    uint32_t m_index              = 0;
    OclVendor m_platformVendorId  = OclVendor::Unknown;
    OclVendor m_vendorId          = OclVendor::Unknown;
    Topology m_topology;
    Type m_type                   = Unknown;
};

} // namespace corvex
