#pragma once

#include <cstdint>
#include <vector>

#include <rapidjson/document.h>

namespace corvex {

// One GPU thread of an OpenCL profile: the device index on the platform, the
// hashes per round (intensity, a multiple of worksize), the work-group size,
// the CPU affinities of its host threads (one worker per element, -1 = none)
// and the kernel tuning values of its family. A plain value.
class OclThread
{
public:
    // Which optional groups of keys the thread carries.
    enum Fields : uint32_t { STRIDED_INDEX = 1, RANDOMX = 2 };

    static constexpr uint32_t kMaxWorksize     = 512;
    static constexpr uint32_t kMaxUnroll       = 128;
    static constexpr uint32_t kMaxStridedIndex = 2;
    static constexpr uint32_t kMaxMemChunk     = 18;

    OclThread() = default;
    // Reads a thread object; a non-object, missing or mistyped keys leave the
    // defaults (worksize and unroll at least 1, intensity cut to a multiple
    // of worksize).
    explicit OclThread(const rapidjson::Value &value);

    // The generated forms: CryptoNight (strided index present), RandomX and
    // KawPow. threads is the number of host threads (affinity -1 each).
    static OclThread cn(uint32_t index, uint32_t intensity, uint32_t worksize, uint32_t stridedIndex,
                        uint32_t memChunk, uint32_t threads, uint32_t unroll);
    static OclThread randomx(uint32_t index, uint32_t intensity, uint32_t worksize, uint32_t threads,
                             bool gcnAsm, bool datasetHost, uint32_t bfactor);
    static OclThread kawpow(uint32_t index, uint32_t intensity, uint32_t worksize);

    bool isDatasetHost() const                  { return m_datasetHost; }
    bool isAsm() const                          { return m_gcnAsm; }
    bool hasStridedIndex() const                { return (m_fields & STRIDED_INDEX) != 0; }
    bool hasRandomX() const                     { return (m_fields & RANDOMX) != 0; }
    const std::vector<int64_t> &threads() const { return m_threads; }
    uint32_t bfactor() const                    { return m_bfactor; }
    uint32_t index() const                      { return m_index; }
    uint32_t intensity() const                  { return m_intensity; }
    uint32_t memChunk() const                   { return m_memChunk; }
    uint32_t stridedIndex() const               { return m_stridedIndex; }
    uint32_t unroll() const                     { return m_unroll; }
    uint32_t worksize() const                   { return m_worksize; }

    // "index", "intensity", "worksize", ["strided_index"], "threads", then
    // "bfactor", "gcn_asm", "dataset_host" (RandomX) or "unroll".
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    bool isEqual(const OclThread &other) const;
    bool operator==(const OclThread &other) const { return isEqual(other); }
    bool operator!=(const OclThread &other) const { return !isEqual(other); }

private:
    bool m_datasetHost      = false;
    bool m_gcnAsm           = true;
    uint32_t m_fields       = STRIDED_INDEX;
    std::vector<int64_t> m_threads{ -1 };
    uint32_t m_bfactor      = 6;
    uint32_t m_index        = 0;
    uint32_t m_intensity    = 0;
    uint32_t m_memChunk     = 2;
    uint32_t m_stridedIndex = 2;
    uint32_t m_unroll       = 8;
    uint32_t m_worksize     = 0;
};

} // namespace corvex
