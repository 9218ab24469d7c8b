/*
 * Finds the OpenCL GPUs and accelerators of the recognised platforms and records them in the
 * shared DeviceMap, keyed by a PCI-style id. Devices it cannot use can be collected with a reason.
 * printDeviceTable and subscribeClDevices then work on that same map, so a device's row number in
 * the table is also the index that subscription expects. Enumeration must run before either of
 * them.
 */
#include "vashmore/mining/ClDevices.h"

#include "vashmore/libdevcore/CommonData.h"
#include "vashmore/mining/ClErrors.h"

#include <CL/cl.h>
#include <CL/cl_ext.h>

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <stdexcept>

#ifndef CL_DEVICE_PCI_BUS_ID_NV
#define CL_DEVICE_PCI_BUS_ID_NV 0x4008
#endif
#ifndef CL_DEVICE_PCI_SLOT_ID_NV
#define CL_DEVICE_PCI_SLOT_ID_NV 0x4009
#endif

namespace dev
{
namespace eth
{
namespace
{
// Queries the size first and then fills the string. The reported size includes the terminating
// NUL, so the string is cut at the first NUL. An error or a zero size gives an empty string.
std::string platformInfo(cl_platform_id p, cl_platform_info what)
{
    size_t size = 0;
    if (clGetPlatformInfo(p, what, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return {};
    std::string s(size, '\0');
    clGetPlatformInfo(p, what, size, s.data(), nullptr);
    s.resize(s.find('\0') == std::string::npos ? s.size() : s.find('\0'));
    return s;
}

// Same two-step query and NUL trimming as platformInfo, but for device strings such as the name
// and the version.
std::string deviceText(cl_device_id d, cl_device_info what)
{
    size_t size = 0;
    if (clGetDeviceInfo(d, what, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return {};
    std::string s(size, '\0');
    clGetDeviceInfo(d, what, size, s.data(), nullptr);
    s.resize(s.find('\0') == std::string::npos ? s.size() : s.find('\0'));
    return s;
}

// For fixed-size properties the caller's variable type sets the size read. The variable is left
// unchanged on failure and false is returned, so callers pre-set a default.
template <class T>
bool deviceValue(cl_device_id d, cl_device_info what, T& value)
{
    return clGetDeviceInfo(d, what, sizeof(T), &value, nullptr) == CL_SUCCESS;
}

// Reads one decimal digit; a position past the end or a non-digit gives 0. The version strings
// start with "OpenCL " followed by major.minor, so positions 7 and 9 give the two digits, e.g.
// "OpenCL 1.2 CUDA" gives 1 and 2.
unsigned digitAt(const std::string& s, size_t pos)
{
    return pos < s.size() && s[pos] >= '0' && s[pos] <= '9' ? static_cast<unsigned>(s[pos] - '0') : 0;
}

// Thrown rather than reported, so one failing device list aborts the whole enumeration, unlike a
// platform list failure.
[[noreturn]] void deviceListFailed(cl_int err)
{
    throw std::runtime_error(
        std::string("OpenCL error : clGetDeviceIDs: ") + clErrorName(err) + " (" + std::to_string(err) + ")");
}

std::string pciText(unsigned bus, unsigned device, unsigned function)
{
    char text[16];
    // Masks keep each field within its printed width, e.g. bus 1, device 0, function 0 becomes
    // "01:00.0"; the 16-byte buffer holds that 7-character result.
    std::snprintf(text, sizeof(text), "%02x:%02x.%01x", bus & 0xff, device & 0xff, function & 0xf);
    return text;
}
// The first matching bit wins, so a device reporting both CPU and GPU is shown as "Cpu".
const char* typeName(cl_device_type type)
{
    if (type & CL_DEVICE_TYPE_CPU)
        return "Cpu";
    if (type & CL_DEVICE_TYPE_GPU)
        return "Gpu";
    if (type & CL_DEVICE_TYPE_ACCELERATOR)
        return "Acc";
    return "Other";
}

// Every device of the platform whose type is in `types`, as not used.
void addUnused(std::vector<UnusedDevice>* unused, cl_platform_id platform, const std::string& platformName,
    cl_device_type types, const std::string& reason)
{
    // Does nothing when no list was asked for, so callers need not test `unused` themselves.
    cl_uint count = 0;
    if (!unused || clGetDeviceIDs(platform, types, 0, nullptr, &count) != CL_SUCCESS || count == 0)
        return;
    std::vector<cl_device_id> ids(count);
    if (clGetDeviceIDs(platform, types, count, ids.data(), nullptr) != CL_SUCCESS)
        return;
    for (cl_device_id d : ids)
    {
        cl_device_type type = 0;
        deviceValue(d, CL_DEVICE_TYPE, type);
        // A device that also answers as a GPU or accelerator is among the usable ones.
        if (types != CL_DEVICE_TYPE_ALL && (type & (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR)))
            continue;
        unused->push_back({deviceText(d, CL_DEVICE_NAME), typeName(type), platformName, reason});
    }
}
}  // namespace

// Exact names are tested before the substring checks, so "Intel Gen OCL Driver" maps to Clover
// rather than Intel.
ClPlatformKind clPlatformKind(const std::string& name)
{
    if (name == "AMD Accelerated Parallel Processing")
        return ClPlatformKind::Amd;
    if (name == "Clover" || name == "Intel Gen OCL Driver")
        return ClPlatformKind::Clover;
    if (name == "NVIDIA CUDA")
        return ClPlatformKind::Nvidia;
    if (name.find("Intel") != std::string::npos)
        return ClPlatformKind::Intel;
    if (name.find("Apple") != std::string::npos)
        return ClPlatformKind::Apple;
    return ClPlatformKind::Unknown;
}

void enumClDevices(DeviceMap& devices, std::vector<UnusedDevice>* unused)
{
    cl_uint count = 0;
    // Size query first; a zero count leaves the vector empty and skips the second call.
    cl_int err = clGetPlatformIDs(0, nullptr, &count);
    std::vector<cl_platform_id> platforms(count);
    if (err == CL_SUCCESS && count)
        err = clGetPlatformIDs(count, platforms.data(), nullptr);
    if (err != CL_SUCCESS)
    {
        // No ICD installed is reported as "platform not found"; the list is then empty.
        const char* name = err == CL_PLATFORM_NOT_FOUND_KHR ? "CL_PLATFORM_NOT_FOUND_KHR" : clErrorName(err);
        std::cerr << "OpenCL error : clGetPlatformIDs: " << name << " (" << err << ")" << std::endl;
        return;
    }

    // p is kept as clPlatformIndex and is also used in the Intel and Apple ids, so it must stay
    // the platform's position in this list.
    for (unsigned p = 0; p < platforms.size(); ++p)
    {
        std::string platformName = platformInfo(platforms[p], CL_PLATFORM_NAME);
        ClPlatformKind platformType = clPlatformKind(platformName);
        if (platformType == ClPlatformKind::Unknown)
        {
            std::cerr << "Unrecognized platform " << platformName << std::endl;
            addUnused(unused, platforms[p], platformName, CL_DEVICE_TYPE_ALL,
                "its platform is not one the miner supports (AMD, NVIDIA, Intel, Apple, Clover)");
            continue;
        }
        std::string platformVersion = platformInfo(platforms[p], CL_PLATFORM_VERSION);
        // CPU devices of a recognised platform are only listed as unused; the device query below
        // asks for GPUs and accelerators only.
        addUnused(unused, platforms[p], platformName, CL_DEVICE_TYPE_CPU,
            "a CPU device: the miner uses GPUs and accelerators only");

        cl_uint deviceCount = 0;
        cl_device_type types = CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR;
        err = clGetDeviceIDs(platforms[p], types, 0, nullptr, &deviceCount);
        // A platform without such devices is skipped quietly; any other error throws through
        // deviceListFailed.
        if (err == CL_DEVICE_NOT_FOUND || deviceCount == 0)
            continue;
        if (err != CL_SUCCESS)
            deviceListFailed(err);
        std::vector<cl_device_id> clDevices(deviceCount);
        err = clGetDeviceIDs(platforms[p], types, deviceCount, clDevices.data(), nullptr);
        if (err != CL_SUCCESS)
            deviceListFailed(err);

        for (unsigned j = 0; j < clDevices.size(); ++j)
        {
            cl_device_id d = clDevices[j];
            cl_device_type type = 0;
            deviceValue(d, CL_DEVICE_TYPE, type);
            DeviceKind kind = DeviceKind::Unknown;
            if (type & CL_DEVICE_TYPE_CPU)
                kind = DeviceKind::Cpu;
            else if (type & CL_DEVICE_TYPE_GPU)
                kind = DeviceKind::Gpu;
            else if (type & CL_DEVICE_TYPE_ACCELERATOR)
                kind = DeviceKind::Accelerator;

            std::string uniqueId;
            // The id comes from PCI location where the platform exposes it. NVIDIA packs device
            // and function in the slot value: slot 10 gives device 1, function 2.
            if (kind == DeviceKind::Gpu && platformType == ClPlatformKind::Nvidia)
            {
                cl_uint bus = 0, slot = 0;
                if (deviceValue(d, CL_DEVICE_PCI_BUS_ID_NV, bus) && deviceValue(d, CL_DEVICE_PCI_SLOT_ID_NV, slot))
                    uniqueId = pciText(bus, slot >> 3, slot & 7);
            }
            else if (kind == DeviceKind::Gpu &&
                     (platformType == ClPlatformKind::Amd || platformType == ClPlatformKind::Clover))
            {
                // Bytes 21, 22 and 23 of the topology reply are used as bus, device and function.
                // If the query fails the id stays empty.
                unsigned char topology[24] = {};
                if (clGetDeviceInfo(d, CL_DEVICE_TOPOLOGY_AMD, sizeof(topology), topology, nullptr) == CL_SUCCESS)
                    uniqueId = pciText(topology[21], topology[22], topology[23]);
            }
            else if (kind == DeviceKind::Gpu &&
                     (platformType == ClPlatformKind::Intel || platformType == ClPlatformKind::Apple))
            {
                // No PCI location is read here, so the id is built from the platform and device
                // positions, e.g. "Intel GPU 1.0".
                uniqueId = "Intel GPU " + std::to_string(p) + "." + std::to_string(j);
            }
            else
            {
                // Non-GPU devices and GPUs of other platform kinds get no id and are not added to
                // the map.
                if (unused)
                    unused->push_back({deviceText(d, CL_DEVICE_NAME), typeName(type), platformName,
                        "the miner cannot identify this kind of device on this platform"});
                continue;
            }

            // Starting from an entry already under this id keeps its fields that this loop does
            // not set. The OpenCL fields below are then overwritten.
            DeviceDescriptor desc;
            auto existing = devices.find(uniqueId);
            if (existing != devices.end())
                desc = existing->second;

            desc.name = desc.clName = deviceText(d, CL_DEVICE_NAME);
            desc.kind = kind;
            desc.uniqueId = uniqueId;
            desc.clDetected = true;
            desc.clPlatformIndex = p;
            desc.clPlatformName = platformName;
            desc.clPlatformType = platformType;
            desc.clPlatformVersion = platformVersion;
            desc.clPlatformVersionMajor = digitAt(platformVersion, 7);
            desc.clPlatformVersionMinor = digitAt(platformVersion, 9);
            desc.clDeviceOrdinal = j;
            desc.clDeviceVersion = deviceText(d, CL_DEVICE_VERSION);
            desc.clDeviceVersionMajor = digitAt(desc.clDeviceVersion, 7);
            desc.clDeviceVersionMinor = digitAt(desc.clDeviceVersion, 9);

            cl_ulong ul = 0;
            if (deviceValue(d, CL_DEVICE_GLOBAL_MEM_SIZE, ul))
                desc.totalMemory = ul;
            if (deviceValue(d, CL_DEVICE_MAX_MEM_ALLOC_SIZE, ul))
                desc.clMaxMemAlloc = ul;
            size_t wg = 0;
            if (deviceValue(d, CL_DEVICE_MAX_WORK_GROUP_SIZE, wg))
                desc.clMaxWorkGroup = wg;
            cl_uint cu = 0;
            if (deviceValue(d, CL_DEVICE_MAX_COMPUTE_UNITS, cu))
                desc.clMaxComputeUnits = cu == 14 ? 36 : cu;

            if (platformType == ClPlatformKind::Nvidia)
            {
                cl_uint major = 0, minor = 0;
                deviceValue(d, CL_DEVICE_COMPUTE_CAPABILITY_MAJOR_NV, major);
                deviceValue(d, CL_DEVICE_COMPUTE_CAPABILITY_MINOR_NV, minor);
                desc.clNvComputeMajor = major;
                desc.clNvComputeMinor = minor;
                desc.clNvCompute = std::to_string(major) + "." + std::to_string(minor);
            }
            devices[uniqueId] = desc;
        }
    }
}

void printDeviceTable(std::ostream& out, const DeviceMap& devices, DeviceTypeFilter filter)
{
    // OpenCL-only columns appear for the Mixed and OpenCL filters; Cuda drops them from the
    // header, the rule and every row.
    const bool cl = filter == DeviceTypeFilter::Mixed || filter == DeviceTypeFilter::OpenCL;
    // The id column is 10 wide, wider when an id needs it, and always ends
    // with a blank.
    size_t idWidth = 10;
    // A 7-character id such as "01:00.0" keeps the width at 10, while a 14-character one widens it
    // to 15, so the column always ends with at least one blank.
    for (const auto& entry : devices)
        idWidth = std::max(idWidth, entry.first.size() + 1);
    const int idw = static_cast<int>(idWidth);
    out << std::left;
    out << " Id " << std::setw(idw) << "Pci Id" << "Type " << std::setw(30) << "Name";
    if (cl)
        out << "CL   ";
    out << std::setw(13) << "Total Memory" << " ";
    if (cl)
        out << std::setw(13) << "Cl Max Alloc" << " " << std::setw(13) << "Cl Max W.Grp" << " ";
    out << "\n";

    // The rule under the id column is one dash shorter than the column and is followed by a blank,
    // matching the column width.
    out << "--- " << std::string(idWidth - 1, '-') << " " << "---- " << "----------------------------- ";
    if (cl)
        out << "---- ";
    out << std::setw(13) << "------------" << " ";
    if (cl)
        out << std::setw(13) << "------------" << " " << std::setw(13) << "------------" << " ";
    out << "\n";

    unsigned index = 0;
    // Rows follow the map's key order, and index counts them from 0, which is the position
    // subscribeClDevices accepts.
    for (const auto& [id, d] : devices)
    {
        const char* kind = d.kind == DeviceKind::Cpu ? "Cpu"
                           : d.kind == DeviceKind::Gpu ? "Gpu"
                           : d.kind == DeviceKind::Accelerator ? "Acc"
                                                                : "";
        // Names are cut to 28 characters inside a 30-wide column, so long names keep a gap before
        // the next column.
        out << std::setw(3) << index++ << " " << std::setw(idw) << id << std::setw(5) << kind << std::setw(30)
            << d.name.substr(0, 28);
        if (cl)
            out << std::setw(5) << (d.clDetected ? "Yes" : "");
        out << std::setw(13) << getFormattedMemory(static_cast<double>(d.totalMemory)) << " ";
        if (cl)
            out << std::setw(13) << getFormattedMemory(static_cast<double>(d.clMaxMemAlloc)) << " " << std::setw(13)
                << getFormattedMemory(static_cast<double>(d.clMaxWorkGroup)) << " ";
        out << "\n";
    }
    out << std::right;
}

void printUnusedDevices(std::ostream& out, const std::vector<UnusedDevice>& unused)
{
    if (unused.empty())
        return;
    out << "OpenCL devices not used for mining:\n";
    for (const UnusedDevice& d : unused)
        out << "  " << d.name << " (" << d.type << ", platform " << d.platform << "): " << d.reason << "\n";
}

size_t subscribeClDevices(DeviceMap& devices, const std::vector<unsigned>& indexes, DeviceTypeFilter filter)
{
    // With the Cuda filter nothing is subscribed here and only the existing subscriptions are
    // counted.
    if (filter == DeviceTypeFilter::Mixed || filter == DeviceTypeFilter::OpenCL)
    {
        if (indexes.empty())
        {
            // Devices already subscribed another way are left as they are when subscribing all.
            for (auto& [id, d] : devices)
                if (d.clDetected && d.subscription == DeviceSubscription::None)
                    d.subscription = DeviceSubscription::OpenCL;
        }
        else
        {
            for (unsigned i : indexes)
            {
                if (i >= devices.size())
                    continue;
                // i is a position in map order, as numbered by printDeviceTable, not a key.
                auto it = std::next(devices.begin(), i);
                if (!it->second.clDetected)
                    throw std::runtime_error("Can't OpenCL subscribe a non-OpenCL device.");
                // Listing the same index twice throws here as well, since the first pass has
                // already set the subscription.
                if (it->second.subscription != DeviceSubscription::None)
                    throw std::runtime_error("Can't OpenCL subscribe a CUDA subscribed device.");
                it->second.subscription = DeviceSubscription::OpenCL;
            }
        }
    }
    // Counts every subscribed device, whatever it was subscribed for, not just the ones marked
    // here.
    size_t count = 0;
    for (const auto& [id, d] : devices)
        if (d.subscription != DeviceSubscription::None)
            ++count;
    return count;
}

}  // namespace eth
}  // namespace dev
