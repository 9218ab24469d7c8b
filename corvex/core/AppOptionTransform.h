#pragma once

#include <cstdint>

#include "corvex/runtime/OptionTransform.h"

namespace corvex {

// The miner's command-line options as configuration keys, after the
// runtime's own mapping: the "cpu", "randomx", "opencl", "cuda" and
// benchmark keys and the automatic pauses. "threads" (with "av" and
// "cpu-affinity") becomes one "*" profile for every algorithm but KawPow when
// the last option has been read. Lives for one command-line load.
class AppOptionTransform : public OptionTransform
{
public:
    void finalize(rapidjson::Document &doc) override;
    void transform(rapidjson::Document &doc, int key, const char *arg) override;

private:
    bool m_opencl      = false;
    int64_t m_affinity = -1;
    int64_t m_intensity = 1;
    int64_t m_threads  = 0;
};

} // namespace corvex
