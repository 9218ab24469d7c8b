#pragma once

#include <cstdint>
#include <memory>

#include "corvex/core/RuntimeConfig.h"

namespace corvex {

class CpuConfig;
class CudaConfig;
class OclConfig;
class RxConfig;

// The whole configuration document of corvex: the runtime keys plus the
// "cpu", "randomx", "opencl" and "cuda" sections and the automatic pauses
// ("pause-on-battery", "pause-on-active" in seconds). A benchmark run leaves
// "opencl" and "cuda" at their defaults. A "randomx" section that cannot be
// read keeps its defaults and marks the document for rewriting.
// A new object per load; loop thread.
class AppConfig : public RuntimeConfig
{
public:
    // The root keys read here, beside RuntimeConfig::kShape and PoolList::kShape.
    static const ConfigShape kShape;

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
    const CudaConfig &cuda() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace corvex
