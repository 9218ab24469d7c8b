#pragma once
// Records that travel between the pool side, the farm and the device miners,
// and the telemetry records behind the periodic status line.

#include "vashmore/libdevcore/FixedHash.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dev
{
namespace eth
{
using SteadyTime = std::chrono::steady_clock::time_point;

// One job from a pool. A zero header means there is no work.
struct WorkPackage
{
    std::string job;
    h256 boundary;
    h256 header;
    h256 seed;
    int epoch = -1;
    int block = -1;
    uint64_t startNonce = 0;
    uint16_t exSizeBytes = 0;  // extranonce length in hex digits
    std::string algo = "ethash";

    explicit operator bool() const { return header != h256(); }
};

// One candidate nonce found by a device.
struct Solution
{
    uint64_t nonce = 0;
    h256 mixHash;
    WorkPackage work;
    SteadyTime tstamp;
    unsigned midx = 0;
};

enum class DeviceKind : int { Unknown = 0, Cpu = 1, Gpu = 2, Accelerator = 3 };
enum class DeviceSubscription : int { None = 0, OpenCL = 1, Cuda = 2 };
enum class ClPlatformKind : int { Unknown = 0, Amd = 1, Clover = 2, Nvidia = 3, Intel = 4, Apple = 5 };

// One enumerated device; the collection maps uniqueId to descriptor.
struct DeviceDescriptor
{
    DeviceKind kind = DeviceKind::Unknown;
    DeviceSubscription subscription = DeviceSubscription::None;
    std::string uniqueId;
    uint64_t totalMemory = 0;
    std::string name;

    bool clDetected = false;
    std::string clName;
    unsigned clPlatformIndex = 0;
    std::string clPlatformName;
    ClPlatformKind clPlatformType = ClPlatformKind::Unknown;
    std::string clPlatformVersion;
    unsigned clPlatformVersionMajor = 0;
    unsigned clPlatformVersionMinor = 0;
    unsigned clDeviceOrdinal = 0;
    unsigned clDeviceIndex = 0;
    std::string clDeviceVersion;
    unsigned clDeviceVersionMajor = 0;
    unsigned clDeviceVersionMinor = 0;
    std::string clBoardName;
    uint64_t clMaxMemAlloc = 0;
    uint64_t clMaxWorkGroup = 0;
    unsigned clMaxComputeUnits = 0;
    std::string clNvCompute;
    unsigned clNvComputeMajor = 0;
    unsigned clNvComputeMinor = 0;

    bool cuDetected = false;
    std::string cuName;
    unsigned cuDeviceOrdinal = 0;
    unsigned cuDeviceIndex = 0;
    std::string cuCompute;
    unsigned cuComputeMajor = 0;
    unsigned cuComputeMinor = 0;

    int cpCpuNumber = 0;
};

using DeviceMap = std::map<std::string, DeviceDescriptor>;

// Bit numbers of a miner's pause reasons.
enum class MinerPauseEnum : unsigned
{
    Overheating = 0,
    ApiRequest = 1,
    FarmPaused = 2,
    InsufficientMemory = 3,
    EpochInitError = 4,
    Count = 5
};

enum class SolutionAccountingEnum : unsigned { Accepted = 0, Rejected = 1, Wasted = 2, Failed = 3 };

struct HwSensorsType
{
    int tempC = 0;
    int fanP = 0;
    double powerW = 0.0;
    // "62C 40%", plus " 120.50W" when the power is known.
    std::string str() const;
};

struct SolutionAccountType
{
    unsigned accepted = 0;
    unsigned rejected = 0;
    unsigned wasted = 0;
    unsigned failed = 0;
    SteadyTime tstamp = std::chrono::steady_clock::now();
    // "A12", then ":W", ":R", ":F" with their counts when not zero.
    std::string str() const;
};

struct TelemetryAccountType
{
    std::string prefix;
    float hashrate = 0.0f;
    bool paused = false;
    HwSensorsType sensors;
    SolutionAccountType solutions;
};

struct TelemetryType
{
    bool hwmon = false;
    SteadyTime start = std::chrono::steady_clock::now();
    TelemetryAccountType farm;
    std::vector<TelemetryAccountType> miners;

    // The status line, with colour escapes.
    std::string str() const { return str(std::chrono::steady_clock::now()); }
    std::string str(SteadyTime now) const;
};

// The miner's copy of the current epoch's sizes.
struct EpochData
{
    int epochNumber = 0;
    int lightNumItems = 0;
    uint64_t lightSize = 0;
    const void* lightCache = nullptr;
    int dagNumItems = 0;
    uint64_t dagSize = 0;
    // Keeps the memory behind lightCache alive while any copy exists.
    std::shared_ptr<const void> lightHolder;
};

enum class HwMonitorKind : int { None = 0, Nvidia = 1, Amd = 2 };

struct HwMonitorBinding
{
    HwMonitorKind kind = HwMonitorKind::None;
    std::string pciId;
    int monitorIndex = -1;  // -1 unresolved, -2 not found
};

}  // namespace eth
}  // namespace dev
