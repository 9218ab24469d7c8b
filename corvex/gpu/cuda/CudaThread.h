#pragma once

#include <cstdint>

#include <rapidjson/document.h>

#include "corvex/gpu/cuda/CudaLib.h"

namespace corvex {

// One thread of a CUDA profile: the device it runs on and its launch values.
// Valid with blocks and threads above 0. Plain value.
class CudaThread
{
public:
    static constexpr uint32_t kMaxBfactor = 12;

    CudaThread() = default;
    // From a profile entry: "index", "threads", "blocks", "bfactor" (at most
    // 12), "bsleep", "affinity" (a negative or missing one is -1) and
    // "dataset_host"; each key keeps its default when missing or mistyped.
    // Anything but an object gives the defaults with dataset_host unset (-1).
    explicit CudaThread(const rapidjson::Value &value);
    // The plug-in's choice for the device, after a deviceInfo that asked it
    // to choose (properties 5 to 8 and 16).
    CudaThread(uint32_t index, CudaPluginContext ctx);

    bool isValid() const            { return m_blocks > 0 && m_threads > 0; }
    int32_t blocks() const          { return m_blocks; }
    int32_t datasetHost() const     { return m_datasetHost; }
    int32_t threads() const         { return m_threads; }
    int64_t affinity() const        { return m_affinity; }
    uint32_t index() const          { return m_index; }
    uint32_t bfactor() const        { return m_bfactor; }
    uint32_t bsleep() const         { return m_bsleep; }

    // "index", "threads", "blocks", "bfactor", "bsleep", "affinity", then
    // "dataset_host" (a bool) when it is set.
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    bool operator==(const CudaThread &other) const;
    bool operator!=(const CudaThread &other) const { return !(*this == other); }

private:
    int32_t m_blocks      = 0;
    int32_t m_datasetHost = -1;
    int32_t m_threads     = 0;
    int64_t m_affinity    = -1;
    uint32_t m_index      = 0;
    uint32_t m_bfactor    = 0;
    uint32_t m_bsleep     = 0;
};

} // namespace corvex
