#pragma once

#include <cstdint>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/backend/Threads.h"
#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclThreads.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/String.h"

namespace corvex {

class IMiner;

// The "opencl" section: switched on or not, the OpenCL library to load, the
// compiled-program cache, the devices to consider and the thread profiles.
// Reading generates the missing profiles from the devices found (when the
// section is enabled and the library loads) and marks the document for
// rewriting so that they are saved. Event-loop thread only.
class OclConfig
{
public:
    // The section's keys; its other members are thread profiles.
    static const ConfigShape kShape;

    OclConfig() = default;

    // A JSON object, or a bool for "enabled" alone; any other value (a
    // missing section included) marks the section for saving.
    void read(const rapidjson::Value &value);
    // "enabled", "cache", "loader" (null when empty), then the profiles,
    // disabled algorithms and aliases; "devices-hint" is not written.
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    // One launch entry per affinity of each thread of the algorithm's
    // profile; a thread whose index names no device is skipped (logged).
    std::vector<OclLaunchData> get(const IMiner *miner, const Algorithm &algorithm, const OclPlatform &platform,
                                   const std::vector<OclDevice> &devices) const;
    // The first platform of the loaded library, or none.
    static OclPlatform platform();

    bool isCacheEnabled() const                         { return m_cache; }
    bool isEnabled() const                              { return m_enabled; }
    bool isShouldSave() const                           { return m_shouldSave; }
    const std::vector<uint32_t> &devicesHint() const    { return m_devicesHint; }
    const String &loader() const                        { return m_loader; }
    const Threads<OclThreads> &threads() const          { return m_threads; }

    // The profile generation that read() runs, on an explicit device list
    // (the hand-made devices of tests); returns the threads stored plus the
    // algorithms disabled.
    size_t generate(const std::vector<OclDevice> &devices);

private:
    void generate();
    size_t generate(const char *name, const Algorithm &algorithm, const std::vector<OclDevice> &devices);

    bool m_cache      = true;
    bool m_enabled    = false;
    bool m_shouldSave = false;
    std::vector<uint32_t> m_devicesHint;
    String m_loader;
    Threads<OclThreads> m_threads;
};

} // namespace corvex
