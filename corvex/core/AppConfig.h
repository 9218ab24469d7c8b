#pragma once

#include <cstdint>
#include <memory>

#include "corvex/core/RuntimeConfig.h"

namespace corvex {

class CpuConfig;
class OclConfig;
class RxConfig;

// The whole configuration document of corvex: the runtime keys plus the
// "cpu", "randomx" and "opencl" sections, the automatic pauses
// ("pause-on-battery", "pause-on-active" in seconds) and the "cuda" section,
// which is kept as read and written back unchanged. A benchmark run leaves
// "opencl" at its defaults. A "randomx" section that cannot be read keeps its
// defaults and marks the document for rewriting.
// A new object per load; loop thread.
class AppConfig : public RuntimeConfig
{
public:
    AppConfig();
    ~AppConfig() override;

    bool read(const IConfigReader &reader, const char *fileName) override;
    void toJSON(rapidjson::Document &doc) const override;
    // Auto-save is on and a section completed itself or had to be rebuilt.
    bool shouldSave() const override;

    bool isPauseOnBattery() const;
    // Milliseconds of user inactivity after which mining resumes; 0: the
    // activity rule is off.
    uint32_t idleTime() const;
    const CpuConfig &cpu() const;
    const RxConfig &rx() const;
    const OclConfig &cl() const;
    // The "cuda" value as read (null when absent).
    const rapidjson::Value &cuda() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace corvex
