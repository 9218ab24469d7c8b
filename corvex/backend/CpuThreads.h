#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <rapidjson/document.h>

namespace corvex {

// One thread of a CPU profile: the logical processor it runs on (-1: any)
// and its lanes (0: the algorithm's default).
class CpuThread
{
public:
    CpuThread() = default;
    CpuThread(uint32_t intensity, int64_t affinity) : m_affinity(affinity), m_intensity(intensity) {}
    // [intensity, affinity] (two 32-bit integers, the affinity sign-extended)
    // or a bare affinity; anything else gives affinity -1, intensity 0.
    explicit CpuThread(const rapidjson::Value &value);

    int64_t affinity() const        { return m_affinity; }
    uint32_t intensity() const      { return m_intensity; }

    // The affinity alone when the intensity is 0, else [intensity, affinity].
    rapidjson::Value toJSON(rapidjson::Document &doc) const;

    bool operator==(const CpuThread &other) const
    {
        return m_affinity == other.m_affinity && m_intensity == other.m_intensity;
    }

private:
    int64_t m_affinity   = -1;
    uint32_t m_intensity = 0;
};


// One CPU thread profile: a list of threads, read from an array of thread
// entries or from the object form {"intensity", "threads", "affinity" mask},
// and written back in the form it was read in. Plain value.
class CpuThreads
{
public:
    static constexpr uint32_t kMaxObjectThreads = 1024;
    static constexpr uint32_t kMaxIntensity     = 8;

    CpuThreads() = default;
    // count threads with affinity -1 and the given intensity.
    CpuThreads(size_t count, uint32_t intensity);
    explicit CpuThreads(const rapidjson::Value &value);

    void add(CpuThread thread)                      { m_data.push_back(thread); }
    bool isEmpty() const                            { return m_data.empty(); }
    size_t count() const                            { return m_data.size(); }
    int64_t affinity() const                        { return m_affinity; }
    uint32_t format() const                         { return m_format; }
    const std::vector<CpuThread> &data() const      { return m_data; }

    // Same threads in the same order; the form and the mask are not compared.
    bool isEqual(const CpuThreads &other) const     { return m_data == other.m_data; }

    rapidjson::Value toJSON(rapidjson::Document &doc) const;

private:
    uint32_t m_format   = 0;    // 0 array, 1 object
    int64_t m_affinity  = -1;   // the object form's mask
    std::vector<CpuThread> m_data;
};

} // namespace corvex
