/*
 * Loads the CUDA plug-in with libuv, binds its exports into one process-wide table and wraps each
 * export so that no caller goes through a null pointer. state() holds the single State: the loader
 * path, the library handle, the opened, initialized and ready flags, the error text and the
 * Functions table. init() opens the library. bindAll() checks the API version and binds every
 * symbol, picking the id-based or the name-based deviceInfo/setJob pair by version, then runs the
 * plug-in's init. When a pointer is unset, its wrapper returns 0, false or null, and byte results
 * are cut to their lowest bit. close() empties the table and unloads the library.
 */
#include "corvex/gpu/cuda/CudaLib.h"

#include <stdexcept>
#include <string>

#include <uv.h>

#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/EnvExpander.h"

namespace corvex {

namespace {

// The plug-in's functions as it exports them (C calling convention). A bool
// result is one byte, tested on its lowest bit.
extern "C" {
using VersionFn        = uint32_t (*)(uint32_t kind);
using AllocFn          = CudaPluginContext (*)(uint32_t index, int32_t bfactor, int32_t bsleep);
using CnHashFn         = uint8_t (*)(CudaPluginContext, uint32_t startNonce, uint64_t height, uint64_t target,
                                     uint32_t *count, uint32_t *nonces);
using DeviceCountFn    = uint32_t (*)();
using DeviceInitFn     = uint8_t (*)(CudaPluginContext);
using DeviceIntFn      = int32_t (*)(CudaPluginContext, uint32_t property);
using DeviceNameFn     = const char *(*)(CudaPluginContext);
using DeviceUintFn     = uint32_t (*)(CudaPluginContext, uint32_t property);
using DeviceUlongFn    = uint64_t (*)(CudaPluginContext, uint32_t property);
using InitFn           = void (*)();
using LastErrorFn      = const char *(*)(CudaPluginContext);
using PluginVersionFn  = const char *(*)();
using ReleaseFn        = void (*)(CudaPluginContext);
using RxHashFn         = uint8_t (*)(CudaPluginContext, uint32_t startNonce, uint64_t target, uint32_t *count,
                                     uint32_t *nonces);
using RxPrepareFn      = uint8_t (*)(CudaPluginContext, const void *dataset, size_t size, bool datasetHost,
                                     uint32_t batchSize);
using KawPowHashFn     = uint8_t (*)(CudaPluginContext, const uint8_t *blob, uint64_t target, uint32_t *count,
                                     uint32_t *nonces, uint32_t *skipped);
using KawPowPrepareFn  = uint8_t (*)(CudaPluginContext, const void *cache, size_t cacheSize, const void *dagPrefix,
                                     size_t dagSize, uint64_t height, const uint64_t *dagSizes);
using KawPowStopHashFn = uint8_t (*)(CudaPluginContext);
using DeviceInfoFn     = uint8_t (*)(CudaPluginContext, int32_t blocks, int32_t threads, uint32_t algorithm,
                                     int32_t datasetHost);
using DeviceInfoV2Fn   = uint8_t (*)(CudaPluginContext, int32_t blocks, int32_t threads, const char *algorithm,
                                     int32_t datasetHost);
using SetJobFn         = uint8_t (*)(CudaPluginContext, const void *blob, size_t size, uint32_t algorithm);
using SetJobV2Fn       = uint8_t (*)(CudaPluginContext, const void *blob, size_t size, const char *algorithm);
}

// One pointer per plug-in export; all null outside a successful bindAll, which is what every
// wrapper tests before calling.
struct Functions
{
    VersionFn version               = nullptr;
    AllocFn alloc                   = nullptr;
    CnHashFn cnHash                 = nullptr;
    DeviceCountFn deviceCount       = nullptr;
    DeviceInitFn deviceInit         = nullptr;
    DeviceIntFn deviceInt           = nullptr;
    DeviceNameFn deviceName         = nullptr;
    DeviceUintFn deviceUint         = nullptr;
    DeviceUlongFn deviceUlong       = nullptr;
    InitFn init                     = nullptr;
    LastErrorFn lastError           = nullptr;
    PluginVersionFn pluginVersion   = nullptr;
    ReleaseFn release               = nullptr;
    RxHashFn rxHash                 = nullptr;
    RxPrepareFn rxPrepare           = nullptr;
    KawPowHashFn kawPowHash         = nullptr;
    KawPowPrepareFn kawPowPrepare   = nullptr;
    KawPowStopHashFn kawPowStopHash = nullptr;
    // Only one of each pair is bound: deviceInfo/setJob for API 4, the _v2 name-based variants for
    // API 3.
    DeviceInfoFn deviceInfo         = nullptr;
    DeviceInfoV2Fn deviceInfoV2     = nullptr;
    SetJobFn setJob                 = nullptr;
    SetJobV2Fn setJobV2             = nullptr;
};

// opened says whether lib must be closed; initialized says init has run, and ready then holds its
// outcome; error is what lastError() returns.
struct State
{
    String loader;
    uv_lib_t lib{};
    bool opened      = false;
    bool initialized = false;
    bool ready       = false;
    String error;
    Functions fn;
};

State &state()
{
    static State *s = new State();   // kept until exit: workers may outlive statics
    return *s;
}


// Looks the name up in the open library and stores it cast to the pointer type; a missing or null
// symbol throws, and init turns that into its error text.
template<typename T>
void bind(uv_lib_t &lib, const char *name, T &pointer)
{
    void *symbol = nullptr;
    if (uv_dlsym(&lib, name, &symbol) != 0 || symbol == nullptr) {
        throw std::runtime_error(std::string("symbol not found: ") + name);
    }
    pointer = reinterpret_cast<T>(symbol);
}


void bindAll(uv_lib_t &lib, Functions &fn)
{
    bind(lib, "version", fn.version);
    // version is bound and called before anything else, because the API number decides which other
    // symbols are bound.
    const uint32_t api = fn.version(static_cast<uint32_t>(CudaVersionKind::PluginApi));
    if (api != 3 && api != 4) {
        fn.version = nullptr;
        throw std::runtime_error("API version mismatch");
    }

    bind(lib, "alloc", fn.alloc);
    bind(lib, "cnHash", fn.cnHash);
    bind(lib, "deviceCount", fn.deviceCount);
    bind(lib, "deviceInit", fn.deviceInit);
    bind(lib, "deviceInt", fn.deviceInt);
    bind(lib, "deviceName", fn.deviceName);
    bind(lib, "deviceUint", fn.deviceUint);
    bind(lib, "deviceUlong", fn.deviceUlong);
    bind(lib, "init", fn.init);
    bind(lib, "lastError", fn.lastError);
    bind(lib, "pluginVersion", fn.pluginVersion);
    bind(lib, "release", fn.release);
    bind(lib, "rxHash", fn.rxHash);
    bind(lib, "rxPrepare", fn.rxPrepare);
    bind(lib, "kawPowHash", fn.kawPowHash);
    // The kawPowPrepare slot takes the kawPowPrepare_v2 export, whose signature carries the DAG
    // prefix and the DAG size table.
    bind(lib, "kawPowPrepare_v2", fn.kawPowPrepare);
    bind(lib, "kawPowStopHash", fn.kawPowStopHash);

    if (api == 4) {
        bind(lib, "deviceInfo", fn.deviceInfo);
        bind(lib, "setJob", fn.setJob);
    }
    else {
        bind(lib, "deviceInfo_v2", fn.deviceInfoV2);
        bind(lib, "setJob_v2", fn.setJobV2);
    }

    // The plug-in's own init runs last, so a plug-in missing any symbol is never initialised.
    fn.init();
}


// The plug-in never sees rx/sfx: it mines it as rx/0.
uint32_t pluginId(const Algorithm &algorithm)
{
    return algorithm.id() == Algorithm::RX_SFX ? static_cast<uint32_t>(Algorithm::RX_0) : algorithm.id();
}


const char *pluginName(const Algorithm &algorithm)
{
    // The name-based API gets the same mapping as the numeric one, through an Algorithm built from
    // the mapped id.
    return Algorithm(static_cast<Algorithm::Id>(pluginId(algorithm))).name();
}


const Functions &fn()
{
    return state().fn;
}

} // namespace


bool CudaLib::init(const char *loader)
{
    State &s = state();
    // Only the first call since start or close does the work; later calls return its recorded
    // outcome, a failure included, without retrying.
    if (s.initialized) {
        return s.ready;
    }
    s.initialized = true;

    // A non-empty loader is expanded; otherwise the bare default file name is left to the system's
    // library search.
    s.loader = (loader && *loader) ? EnvExpander::expand(loader) : String(defaultLoader());
    s.error  = String();

    if (uv_dlopen(s.loader.data(), &s.lib) != 0) {
        const char *text = uv_dlerror(&s.lib);
        // The text is copied into s.error before uv_dlclose, since it comes from the handle being
        // closed.
        s.error          = text ? text : "cannot open the plug-in";
        uv_dlclose(&s.lib);
        s.lib = uv_lib_t{};
        return false;
    }
    // Set only after a successful open, so close() never closes a handle that failed to open.
    s.opened = true;

    try {
        bindAll(s.lib, s.fn);
    }
    catch (const std::exception &e) {
        s.fn    = Functions();   // the library stays open, nothing is called
        // The text reads "<loader>: <reason>", for example "libcorvex-cuda.so: API version
        // mismatch".
        s.error = (std::string(s.loader.data()) + ": " + e.what()).c_str();
        return false;
    }

    // ready becomes true only after every bind and the plug-in's init have succeeded.
    s.ready = true;
    return true;
}


void CudaLib::close()
{
    State &s = state();
    // The table is emptied before the library is unloaded, so wrappers answer defaults instead of
    // calling unmapped code.
    s.fn          = Functions();
    s.ready       = false;
    s.initialized = false;   // a backend made after this one opens the plug-in again
    if (s.opened) {
        uv_dlclose(&s.lib);
        s.lib    = uv_lib_t{};
        s.opened = false;
    }
}


const char *CudaLib::lastError()
{
    // A null error String reads as an empty C string.
    return state().error.isNull() ? "" : state().error.data();
}


bool CudaLib::isInitialized()       { return state().initialized; }
bool CudaLib::isReady()             { return state().ready; }
const char *CudaLib::defaultLoader() { return "libcorvex-cuda.so"; }
const String &CudaLib::loader()     { return state().loader; }


String CudaLib::versionString(uint32_t version)
{
    // 12020 gives 12020 / 1000 = 12 and (12020 % 1000) / 10 = 2, so "12.2"; the last digit is
    // dropped.
    return String((std::to_string(version / 1000) + "." + std::to_string((version % 1000) / 10)).c_str());
}


uint32_t CudaLib::version(CudaVersionKind kind)
{
    return fn().version ? fn().version(static_cast<uint32_t>(kind)) : 0;
}


uint32_t CudaLib::deviceCount()
{
    return fn().deviceCount ? fn().deviceCount() : 0;
}


const char *CudaLib::pluginVersion()
{
    return fn().pluginVersion ? fn().pluginVersion() : nullptr;
}


CudaPluginContext CudaLib::alloc(uint32_t index, int32_t bfactor, int32_t bsleep)
{
    return fn().alloc ? fn().alloc(index, bfactor, bsleep) : nullptr;
}


void CudaLib::release(CudaPluginContext ctx)
{
    if (fn().release) {
        fn().release(ctx);
    }
}


const char *CudaLib::lastError(CudaPluginContext ctx)
{
    return fn().lastError ? fn().lastError(ctx) : nullptr;
}


bool CudaLib::deviceInfo(CudaPluginContext ctx, int32_t blocks, int32_t threads, const Algorithm &algorithm,
                         int32_t datasetHost)
{
    // An API 4 plug-in takes the numeric id; an API 3 plug-in takes the name, or null when the
    // algorithm is invalid or of unknown family.
    if (fn().deviceInfo) {
        return fn().deviceInfo(ctx, blocks, threads, pluginId(algorithm), datasetHost) & 1;
    }
    if (fn().deviceInfoV2) {
        const char *name = algorithm.isValid() && algorithm.family() != Algorithm::FAMILY_UNKNOWN
                               ? pluginName(algorithm)
                               : nullptr;
        return fn().deviceInfoV2(ctx, blocks, threads, name, datasetHost) & 1;
    }
    return false;
}


bool CudaLib::deviceInit(CudaPluginContext ctx)
{
    // && short-circuits, so an unbound function gives false without a call.
    return fn().deviceInit && (fn().deviceInit(ctx) & 1);
}


int32_t CudaLib::deviceInt(CudaPluginContext ctx, CudaDeviceProperty property)
{
    return fn().deviceInt ? fn().deviceInt(ctx, static_cast<uint32_t>(property)) : 0;
}


uint32_t CudaLib::deviceUint(CudaPluginContext ctx, CudaDeviceProperty property)
{
    return fn().deviceUint ? fn().deviceUint(ctx, static_cast<uint32_t>(property)) : 0;
}


uint64_t CudaLib::deviceUlong(CudaPluginContext ctx, CudaDeviceProperty property)
{
    return fn().deviceUlong ? fn().deviceUlong(ctx, static_cast<uint32_t>(property)) : 0;
}


String CudaLib::deviceName(CudaPluginContext ctx)
{
    // A null name from the plug-in becomes an empty String, copied at once.
    const char *name = fn().deviceName ? fn().deviceName(ctx) : nullptr;
    return String(name ? name : "");
}


bool CudaLib::setJob(CudaPluginContext ctx, const void *blob, size_t size, const Algorithm &algorithm)
{
    // Same split as deviceInfo: the numeric id for API 4, the name for API 3, and false when
    // neither is bound.
    if (fn().setJob) {
        return fn().setJob(ctx, blob, size, pluginId(algorithm)) & 1;
    }
    if (fn().setJobV2) {
        return fn().setJobV2(ctx, blob, size, pluginName(algorithm)) & 1;
    }
    return false;
}


bool CudaLib::cnHash(CudaPluginContext ctx, uint32_t startNonce, uint64_t height, uint64_t target, uint32_t *count,
                     uint32_t *nonces)
{
    return fn().cnHash && (fn().cnHash(ctx, startNonce, height, target, count, nonces) & 1);
}


bool CudaLib::rxPrepare(CudaPluginContext ctx, const void *dataset, size_t datasetSize, bool datasetHost,
                        uint32_t batchSize)
{
    return fn().rxPrepare && (fn().rxPrepare(ctx, dataset, datasetSize, datasetHost, batchSize) & 1);
}


bool CudaLib::rxHash(CudaPluginContext ctx, uint32_t startNonce, uint64_t target, uint32_t *count, uint32_t *nonces)
{
    return fn().rxHash && (fn().rxHash(ctx, startNonce, target, count, nonces) & 1);
}


bool CudaLib::kawPowPrepare(CudaPluginContext ctx, const void *cache, size_t cacheSize, const void *dagPrefix,
                            size_t dagSize, uint64_t height, const uint64_t *dagSizes)
{
    return fn().kawPowPrepare && (fn().kawPowPrepare(ctx, cache, cacheSize, dagPrefix, dagSize, height, dagSizes) & 1);
}


bool CudaLib::kawPowHash(CudaPluginContext ctx, const uint8_t *blob, uint64_t target, uint32_t *count,
                         uint32_t *nonces, uint32_t *skipped)
{
    // skipped is written by the plug-in; the wrapper only passes it on.
    return fn().kawPowHash && (fn().kawPowHash(ctx, blob, target, count, nonces, skipped) & 1);
}


void CudaLib::kawPowStopHash(CudaPluginContext ctx)
{
    // The plug-in's result byte is dropped, so callers get no sign of whether a batch was running.
    if (fn().kawPowStopHash) {
        fn().kawPowStopHash(ctx);
    }
}

} // namespace corvex
