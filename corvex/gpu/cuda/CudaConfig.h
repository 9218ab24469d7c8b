#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/backend/Threads.h"
#include "corvex/gpu/cuda/CudaLaunchData.h"
#include "corvex/gpu/cuda/CudaThreads.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/String.h"

namespace corvex {

class CudaDevice;
class IMiner;

// The "cuda" section: switched on or not, the plug-in file, hints for the
// automatic configuration (devices to probe, bfactor, bsleep) and the
// thread profiles. A new object per configuration document; event-loop
// thread.
//
// Every read ends with the generation of missing profiles, which runs at
// most once per process: when the section is enabled, no "*" profile exists
// and the plug-in loads with devices, the plug-in proposes a profile per
// algorithm family that has none, and the section is marked for saving.
// A failure of the plug-in skips generation; the next read checks again.
class CudaConfig
{
public:
    // The section\'s keys; its other members are thread profiles.
    static const ConfigShape kShape;

    // An object, or a bare bool for "enabled" alone; any other value (a
    // missing section included) keeps the defaults and marks the section
    // for saving.
    void read(const rapidjson::Value &value);
    // "enabled", "loader" (null when empty), then the profiles, the disabled
    // algorithms (false) and the aliases; the hints are not written.
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    // The launch entries of the algorithm's profile: one per profile thread
    // whose device index is in devices (the first device of that index); a
    // thread of another index is skipped with a log line.
    std::vector<CudaLaunchData> get(const IMiner *miner, const Algorithm &algorithm,
                                    const std::vector<CudaDevice> &devices) const;

    bool isEnabled() const                              { return m_enabled; }
    bool isShouldSave() const                           { return m_shouldSave; }
    const String &loader() const                        { return m_loader; }
    // The loader for CudaLib::init: null when none is configured.
    const char *loaderPath() const                      { return m_loader.isEmpty() ? nullptr : m_loader.data(); }
    uint32_t bfactorHint() const                        { return m_bfactorHint; }
    uint32_t bsleepHint() const                         { return m_bsleepHint; }
    const std::vector<uint32_t> &devicesHint() const    { return m_devicesHint; }
    const Threads<CudaThreads> &threads() const         { return m_threads; }

    // The generation's work on a device list, without the once-per-process
    // mark; returns the threads stored plus the algorithms disabled.
    size_t generate(const std::vector<CudaDevice> &devices);

private:
    void generate();
    size_t store(const char *name, const Algorithm &algorithm, const std::vector<CudaDevice> &devices);

    bool m_enabled          = false;
    bool m_shouldSave       = false;
    std::vector<uint32_t> m_devicesHint;
    String m_loader;
    Threads<CudaThreads> m_threads;
    uint32_t m_bfactorHint  = 0;
    uint32_t m_bsleepHint   = 0;
};

} // namespace corvex
