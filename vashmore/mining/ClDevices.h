#pragma once
// OpenCL device enumeration (GPUs and accelerators of the known platforms), the
// device table of --list-devices and the OpenCL subscription of devices.

#include "vashmore/mining/MinerTypes.h"

#include <ostream>
#include <string>
#include <vector>

namespace dev
{
namespace eth
{
enum class DeviceTypeFilter : int { Mixed = 0, OpenCL = 1, Cuda = 2 };

// An OpenCL device that is not mined on, and why.
struct UnusedDevice
{
    std::string name;
    std::string type;  // "Cpu", "Gpu", "Acc" or "Other"
    std::string platform;
    std::string reason;
};

// Adds or updates one descriptor per usable OpenCL device. Platform errors and
// unknown platforms are reported on standard error. When `unused` is given, it
// receives every other device found, with the reason it is not used.
void enumClDevices(DeviceMap& devices, std::vector<UnusedDevice>* unused = nullptr);

// "OpenCL devices not used for mining:" and one line per device with its type,
// platform and reason; nothing when the list is empty.
void printUnusedDevices(std::ostream& out, const std::vector<UnusedDevice>& unused);

// Platform kind from the platform name; Unknown for a platform that is skipped.
ClPlatformKind clPlatformKind(const std::string& platformName);

// The --list-devices table: header, rule and one row per device.
void printDeviceTable(std::ostream& out, const DeviceMap& devices, DeviceTypeFilter filter);

// Marks devices for OpenCL: all detected ones when `indexes` is empty, else the
// listed positions (indexes past the end are skipped). Throws std::runtime_error
// for a non-OpenCL device or one already subscribed. Returns the number of
// subscribed devices.
size_t subscribeClDevices(DeviceMap& devices, const std::vector<unsigned>& indexes, DeviceTypeFilter filter);

}  // namespace eth
}  // namespace dev
