/*
 * Describes one OpenCL device. The constructor queries its name, vendor, extensions, memory sizes
 * and compute units, and classifies the vendor and GPU family from those strings. When a vendor
 * attribute-query extension is present, it also reads the bus location. The classification helpers
 * are static and work on strings alone, so the second constructor can build devices without any
 * OpenCL calls. printableName, busId and toJSON format the stored fields for logs and JSON output.
 */
#include "corvex/gpu/opencl/OclDevice.h"

#include "corvex/gpu/opencl/OclLib.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace corvex {

namespace {

// Vendor query codes passed to getDeviceInfo as they stand; they are used only when the device
// reports the matching extension.
constexpr cl_device_info kTopologyAmd  = 0x4037;
constexpr cl_device_info kBoardNameAmd = 0x4038;
constexpr cl_device_info kPciBusIdNv   = 0x4008;
constexpr cl_device_info kPciSlotIdNv  = 0x4009;


// A null string never matches, so unset names and vendors fall through to Unknown.
bool contains(const String &text, const char *word)
{
    return text.data() && strstr(text.data(), word) != nullptr;
}


bool containsAny(const String &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (contains(text, word)) {
            return true;
        }
    }
    return false;
}


bool isAny(const String &text, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (text.isEqual(name)) {
            return true;
        }
    }
    return false;
}


// Model numbers as the Apple platform names its AMD GPUs, each between blanks.
bool appleType(const String &name, OclDevice::Type &type)
{
    struct Rule
    {
        std::initializer_list<const char *> words;
        bool vega;
        OclDevice::Type type;
    };

    // Rules are tried in order and the first match wins. Rules marked vega also need " Vega " in
    // the name: " Vega " with " 56 " gives Gfx900, while " 56 " alone matches nothing. The
    // surrounding blanks keep " 560 " from matching " 56 ".
    static const Rule rules[] = {
        { { " 450 ", " 455 " }, false, OclDevice::Baffin },
        { { " 460 " }, false, OclDevice::Baffin },
        { { " 555 ", " 555X ", " 560 " }, false, OclDevice::Polaris },
        { { " 560X ", " 570 ", " 570X ", " 575 ", " 575X " }, false, OclDevice::Polaris },
        { { " 580 ", " 580X " }, false, OclDevice::Ellesmere },
        { { " 48 ", " 56 ", " 64 ", " 64X " }, true, OclDevice::Gfx900 },
        { { " 16 ", " 20 ", " II " }, true, OclDevice::Gfx906 },
        { { " 5700 ", " W5700X " }, false, OclDevice::Gfx1010 },
        { { " 5600 ", " 5600M " }, false, OclDevice::Gfx1011 },
        { { " 5300 ", " 5300M ", " 5500 ", " 5500M " }, false, OclDevice::Gfx1012 },
        { { " W6800 ", " W6900X " }, false, OclDevice::Gfx1030 },
    };

    for (const Rule &rule : rules) {
        if (rule.vega && !contains(name, " Vega ")) {
            continue;
        }
        if (containsAny(name, rule.words)) {
            type = rule.type;
            return true;
        }
    }
    return false;
}

} // namespace


OclDevice::OclDevice(uint32_t index, cl_device_id id, cl_platform_id platform) :
    m_id(id),
    m_platform(platform),
    m_platformVendor(OclLib::getPlatformString(platform, CL_PLATFORM_VENDOR)),
    m_name(OclLib::getDeviceString(id, CL_DEVICE_NAME)),
    m_vendor(OclLib::getDeviceString(id, CL_DEVICE_VENDOR)),
    m_extensions(OclLib::getDeviceString(id, CL_DEVICE_EXTENSIONS)),
    m_maxMemAllocSize(OclLib::getDeviceUlong(id, CL_DEVICE_MAX_MEM_ALLOC_SIZE)),
    m_globalMemSize(OclLib::getDeviceUlong(id, CL_DEVICE_GLOBAL_MEM_SIZE)),
    m_computeUnits(OclLib::getDeviceUint(id, CL_DEVICE_MAX_COMPUTE_UNITS, 1)),
    m_index(index)
{
    // Derived in the body, after the strings they read have been fetched.
    m_platformVendorId = platformVendorOf(m_extensions, m_platformVendor);
    m_vendorId         = vendorOf(m_vendor);
    m_type             = typeOf(m_name, m_platformVendorId);

    if (contains(m_extensions, "cl_amd_device_attribute_query")) {
        // The record is 24 bytes, and its first 32-bit word is the topology type. Only type 1
        // yields bus, device and function, taken from bytes 21, 22 and 23; other types leave the
        // topology invalid, so busId prints n/a.
        uint8_t record[24] = {};
        if (OclLib::getDeviceInfo(id, kTopologyAmd, sizeof(record), record) == CL_SUCCESS) {
            uint32_t topologyType = 0;
            memcpy(&topologyType, record, sizeof(topologyType));
            if (topologyType == 1) {   // PCI Express
                m_topology = { 1, record[21], record[22], record[23] };
            }
        }
        // The board name is queried only under this extension; otherwise m_board stays empty and
        // the plain name is shown.
        m_board = OclLib::getDeviceString(id, kBoardNameAmd);
    }
    else if (contains(m_extensions, "cl_nv_device_attribute_query")) {
        cl_uint bus = 0;
        if (OclLib::getDeviceInfo(id, kPciBusIdNv, sizeof(bus), &bus) == CL_SUCCESS) {
            // The slot value packs device and function: slot 26 gives device 3 and function 2. A
            // failed bus query leaves the topology invalid.
            const cl_uint slot = OclLib::getDeviceUint(id, kPciSlotIdNv, 0);
            m_topology         = { 1, static_cast<uint8_t>(bus & 0xFF), static_cast<uint8_t>((slot >> 3) & 0xFF),
                                   static_cast<uint8_t>(slot & 7) };
        }
    }
}


// Makes no OpenCL calls: the type is taken as given instead of derived from the name, and no
// topology or board is read.
OclDevice::OclDevice(uint32_t index, const String &name, const String &vendor, Type type, uint32_t computeUnits,
                     uint64_t globalMemSize, uint64_t maxMemAllocSize) :
    m_name(name),
    m_vendor(vendor),
    m_maxMemAllocSize(maxMemAllocSize),
    m_globalMemSize(globalMemSize),
    m_computeUnits(computeUnits),
    m_index(index),
    m_vendorId(vendorOf(vendor)),
    m_type(type)
{
}


OclVendor OclDevice::vendorOf(const String &deviceVendor)
{
    // Markers are tested in a fixed order, so a string holding two of them takes the first; a
    // string with none gives Unknown.
    if (containsAny(deviceVendor, { "Advanced Micro Devices", "AMD" })) {
        return OclVendor::Amd;
    }
    if (contains(deviceVendor, "NVIDIA")) {
        return OclVendor::Nvidia;
    }
    if (contains(deviceVendor, "Intel")) {
        return OclVendor::Intel;
    }
    if (contains(deviceVendor, "Apple")) {
        return OclVendor::Apple;
    }
    return OclVendor::Unknown;
}


OclVendor OclDevice::platformVendorOf(const String &extensions, const String &platformVendor)
{
    // For each vendor, either an extension prefix or the platform vendor text decides, tested in
    // the same order as vendorOf.
    if (contains(extensions, "cl_amd_") || containsAny(platformVendor, { "Advanced Micro Devices", "AMD" })) {
        return OclVendor::Amd;
    }
    if (contains(extensions, "cl_nv_") || contains(platformVendor, "NVIDIA")) {
        return OclVendor::Nvidia;
    }
    if (contains(extensions, "cl_intel_") || contains(platformVendor, "Intel")) {
        return OclVendor::Intel;
    }
    if (contains(extensions, "cl_APPLE_") || contains(platformVendor, "Apple")) {
        return OclVendor::Apple;
    }
    return OclVendor::Unknown;
}


OclDevice::Type OclDevice::typeOf(const String &name, OclVendor platformVendor)
{
    Type type = Unknown;
    // The model-number table applies only on OclVendor::Apple platforms whose device name holds
    // the marker; when no rule matches, the gfx and code names below still apply.
    if (platformVendor == OclVendor::Apple && contains(name, "AMD Radeon") && appleType(name, type)) {
        return type;
    }

    // Most names must match exactly, but Ellesmere and polaris match as substrings; gfx803 and any
    // name containing polaris both give Polaris.
    if (isAny(name, { "gfx900", "gfx901" })) {
        return Gfx900;
    }
    if (isAny(name, { "gfx902", "gfx903" })) {
        return Gfx902;
    }
    if (isAny(name, { "gfx906", "gfx907" })) {
        return Gfx906;
    }
    if (name.isEqual("gfx1010")) {
        return Gfx1010;
    }
    if (name.isEqual("gfx1011")) {
        return Gfx1011;
    }
    if (name.isEqual("gfx1012")) {
        return Gfx1012;
    }
    if (name.isEqual("gfx1030")) {
        return Gfx1030;
    }
    if (name.isEqual("gfx804")) {
        return Gfx804;
    }
    if (name.isEqual("Baffin")) {
        return Baffin;
    }
    if (contains(name, "Ellesmere")) {
        return Ellesmere;
    }
    if (name.isEqual("gfx803") || contains(name, "polaris")) {
        return Polaris;
    }
    return Unknown;
}


String OclDevice::printableName() const
{
    // A null name prints as empty. With a board name, the result is the board in green followed by
    // the device name in cyan in parentheses.
    const char *name = m_name.data() ? m_name.data() : "";
    std::string text;
    if (!m_board.isEmpty()) {
        text = std::string("\x1b[1;32m") + m_board.data() + "\x1b[0m (\x1b[1;36m" + name + "\x1b[0m)";
    }
    else {
        text = std::string("\x1b[1;32m") + name + "\x1b[0m";
    }
    return String(text.c_str(), text.size());
}


uint32_t OclDevice::clock() const
{
    // Queried from the device on each call rather than stored.
    return OclLib::getDeviceUint(m_id, CL_DEVICE_MAX_CLOCK_FREQUENCY, 0);
}


String OclDevice::busId() const
{
    if (!m_topology.valid) {
        return "n/a";
    }
    char buf[16];
    // Example: bus 10, device 0 and function 1 print 0a:00.1; the buffer holds those seven
    // characters and the terminator.
    snprintf(buf, sizeof(buf), "%02hhx:%02hhx.%01hhx", m_topology.bus, m_topology.device, m_topology.function);
    return buf;
}


void OclDevice::toJSON(rapidjson::Value &out, rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();

    // board falls back to the device name when no board name was read.
    out.AddMember("board", (m_board.isEmpty() ? m_name : m_board).toJSON(doc), allocator);
    out.AddMember("name", m_name.toJSON(doc), allocator);
    out.AddMember("bus_id", busId().toJSON(doc), allocator);
    out.AddMember("cu", m_computeUnits, allocator);
    out.AddMember("global_mem", static_cast<uint64_t>(m_globalMemSize), allocator);
}

} // namespace corvex
