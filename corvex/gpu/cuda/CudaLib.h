#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvex/runtime/String.h"

namespace corvex {

class Algorithm;
class CudaDevice;

// The plug-in's per-device context: opaque, made by alloc, handed back to
// every per-device call and freed by release (which accepts null).
struct CudaPluginContextRecord;
using CudaPluginContext = CudaPluginContextRecord *;

// What the plug-in's "version" reports. Driver and runtime versions read
// major * 1000 + minor * 10.
enum class CudaVersionKind : uint32_t { PluginApi = 0, CudaDriver = 1, CudaRuntime = 2 };

// The device properties corvex asks of the plug-in, with the call that
// answers each.
enum class CudaDeviceProperty : uint32_t {
    ComputeMajor        = 2,    // deviceUint
    ComputeMinor        = 3,    // deviceUint
    MultiprocessorCount = 4,    // deviceUint
    LaunchBlocks        = 5,    // deviceInt
    LaunchThreads       = 6,    // deviceInt
    LaunchBfactor       = 7,    // deviceUint
    LaunchBsleep        = 8,    // deviceUint
    CoreClockKHz        = 9,    // deviceUint
    MemoryClockKHz      = 10,   // deviceUint
    GlobalMemoryBytes   = 11,   // deviceUlong
    FreeMemoryBytes     = 12,   // deviceUlong
    PciBus              = 13,   // deviceUint
    PciDevice           = 14,   // deviceUint
    DatasetOnHost       = 16,   // deviceInt
};

// The process-wide binding to the CUDA plug-in, the shared library that does
// everything CUDA-specific. init() opens it once, checks its API version (3
// or 4), binds its functions by name and calls its own init; the first
// outcome holds until close(), after which init() opens the plug-in again. The wrappers below forward their
// arguments to the plug-in function of the same name and report nothing:
// a false result means failure, whose text lastError(ctx) gives. Before a
// successful init (and after close) they do nothing and answer 0, false or
// null.
//
// init, close and the flags run on the event-loop thread, unlocked. After
// init each runner calls the plug-in on its own thread with its own context;
// the loop thread queries device contexts and may call kawPowStopHash on a
// runner's context while that runner is inside kawPowHash.
class CudaLib
{
public:
    static constexpr uint32_t kNonces = 16;   // entries of a batch's nonce array

    // Never throws. True when the plug-in was opened, bound and initialised.
    // loader: the file, ${NAME} placeholders expanded; null or empty means
    // defaultLoader(), resolved by the system's library search. On failure
    // lastError() holds the loader's text or "<path>: <reason>".
    static bool init(const char *loader = nullptr);
    static void close();
    static const char *lastError();
    static bool isInitialized();
    static bool isReady();
    static const char *defaultLoader();
    static const String &loader();   // the path as finally used

    // "major.minor" of a driver or runtime version: 11040 gives "11.4".
    static String versionString(uint32_t version);

    // The devices whose probe succeeded, in probing order: every index below
    // deviceCount, or with hints each hinted index below it in hint order.
    static std::vector<CudaDevice> devices(int32_t bfactor, int32_t bsleep, const std::vector<uint32_t> &hints);

    static uint32_t version(CudaVersionKind kind);
    static uint32_t driverVersion()     { return version(CudaVersionKind::CudaDriver); }
    static uint32_t runtimeVersion()    { return version(CudaVersionKind::CudaRuntime); }
    static uint32_t deviceCount();
    static const char *pluginVersion();

    static CudaPluginContext alloc(uint32_t index, int32_t bfactor, int32_t bsleep);
    static void release(CudaPluginContext ctx);
    // The context's last failure text, or null.
    static const char *lastError(CudaPluginContext ctx);

    // -1 for blocks, threads or datasetHost asks the plug-in to choose; the
    // choice is then read as properties 5 to 8 and 16.
    static bool deviceInfo(CudaPluginContext ctx, int32_t blocks, int32_t threads, const Algorithm &algorithm,
                           int32_t datasetHost);
    static bool deviceInit(CudaPluginContext ctx);
    static int32_t deviceInt(CudaPluginContext ctx, CudaDeviceProperty property);
    static uint32_t deviceUint(CudaPluginContext ctx, CudaDeviceProperty property);
    static uint64_t deviceUlong(CudaPluginContext ctx, CudaDeviceProperty property);
    // A copy of the device's name (empty when the plug-in gives none).
    static String deviceName(CudaPluginContext ctx);

    static bool setJob(CudaPluginContext ctx, const void *blob, size_t size, const Algorithm &algorithm);
    // One batch each: true when it ran, with *count nonces (at most kNonces)
    // written to nonces.
    static bool cnHash(CudaPluginContext ctx, uint32_t startNonce, uint64_t height, uint64_t target, uint32_t *count,
                       uint32_t *nonces);
    static bool rxPrepare(CudaPluginContext ctx, const void *dataset, size_t datasetSize, bool datasetHost,
                          uint32_t batchSize);
    static bool rxHash(CudaPluginContext ctx, uint32_t startNonce, uint64_t target, uint32_t *count,
                       uint32_t *nonces);
    static bool kawPowPrepare(CudaPluginContext ctx, const void *cache, size_t cacheSize, const void *dagPrefix,
                              size_t dagSize, uint64_t height, const uint64_t *dagSizes);
    // The start nonce is the 64-bit nonce at byte 32 of the blob; *skipped:
    // hashes left undone because the batch was stopped.
    static bool kawPowHash(CudaPluginContext ctx, const uint8_t *blob, uint64_t target, uint32_t *count,
                           uint32_t *nonces, uint32_t *skipped);
    // Makes a running kawPowHash of the context return early.
    static void kawPowStopHash(CudaPluginContext ctx);
};

} // namespace corvex
