/*
 * Parses and writes CPU thread profiles. A profile is either an array, whose entries are a bare
 * affinity or an [intensity, affinity] pair, or an object with intensity, thread count and an
 * affinity mask. The object form pins thread i to the mask's i-th set bit, or leaves it unpinned
 * (-1) past the last bit. m_format records which form was read, so toJSON writes the same form
 * back.
 */
#include "corvex/backend/CpuThreads.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "corvex/runtime/JsonFields.h"

namespace corvex {

namespace {

// The object form's "affinity": a 64-bit integer, or a text read as
// hexadecimal from its first "0x" on, else as decimal; anything else -1.
int64_t readMask(const rapidjson::Value &value)
{
    if (value.IsInt64()) {
        return value.GetInt64();
    }
    if (value.IsUint64()) {
        return static_cast<int64_t>(value.GetUint64());
    }
    if (value.IsString()) {
        const char *text = value.GetString();
        // "0x" is searched anywhere in the text; e.g. "0x5" reads as 5 and "12" as 12, and text
        // without digits gives 0.
        const char *hex  = strstr(text, "0x");
        return hex ? static_cast<int64_t>(strtoull(hex, nullptr, 16)) : static_cast<int64_t>(strtoull(text, nullptr, 10));
    }
    return -1;
}

// Position of the (n + 1)-th set bit of the mask, -1 when there is none.
int64_t nthBit(int64_t mask, uint32_t n)
{
    // -1 means no mask, so every thread stays unpinned; e.g. mask 0b1010 with n = 1 gives bit 3.
    if (mask == -1) {
        return -1;
    }
    const uint64_t bits = static_cast<uint64_t>(mask);
    for (int64_t bit = 0; bit < 64; ++bit) {
        if ((bits >> bit) & 1) {
            if (n == 0) {
                return bit;
            }
            --n;
        }
    }
    return -1;
}

} // namespace


CpuThread::CpuThread(const rapidjson::Value &value)
{
    // A pair with a non-integer intensity gets intensity 0, and one with a non-integer affinity
    // gets -1; a bare integer sets only the affinity.
    if (value.IsArray() && value.Size() >= 2) {
        const rapidjson::Value &intensity = value[0];
        const rapidjson::Value &affinity  = value[1];
        m_intensity = intensity.IsInt() ? static_cast<uint32_t>(intensity.GetInt())
                                        : (intensity.IsUint() ? intensity.GetUint() : 0);
        m_affinity  = affinity.IsInt() ? affinity.GetInt()
                                       : (affinity.IsUint() ? static_cast<int32_t>(affinity.GetUint()) : -1);
    }
    else if (value.IsInt()) {
        m_affinity = value.GetInt();
    }
    else if (value.IsUint()) {
        m_affinity = static_cast<int32_t>(value.GetUint());
    }
}


rapidjson::Value CpuThread::toJSON(rapidjson::Document &doc) const
{
    // Intensity 0 is written as a bare affinity, the form the constructor reads back the same way.
    if (m_intensity == 0) {
        return rapidjson::Value(m_affinity);
    }

    rapidjson::Value out(rapidjson::kArrayType);
    out.PushBack(m_intensity, doc.GetAllocator());
    out.PushBack(m_affinity, doc.GetAllocator());
    return out;
}


CpuThreads::CpuThreads(size_t count, uint32_t intensity)
{
    // count threads of the given intensity, none pinned.
    m_data.assign(count, CpuThread(intensity, -1));
}


CpuThreads::CpuThreads(const rapidjson::Value &value)
{
    if (value.IsArray()) {
        for (const rapidjson::Value &entry : value.GetArray()) {
            const CpuThread thread(entry);
            // Entries above kMaxIntensity are dropped, not clamped.
            if (thread.intensity() <= kMaxIntensity) {
                m_data.push_back(thread);
            }
        }
    }
    else if (value.IsObject()) {
        uint32_t intensity = JsonFields::getUint(value, "intensity", 1);
        // The thread count is capped at kMaxObjectThreads, and an intensity outside 1 to 5 becomes
        // 1.
        const uint32_t count = std::min(JsonFields::getUint(value, "threads", 0), kMaxObjectThreads);
        if (intensity < 1 || intensity > 5) {
            intensity = 1;
        }

        m_format   = 1;
        m_affinity = readMask(JsonFields::getValue(value, "affinity"));
        for (uint32_t i = 0; i < count; ++i) {
            m_data.emplace_back(intensity, nthBit(m_affinity, i));
        }
    }
}


rapidjson::Value CpuThreads::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();

    if (m_format == 1) {
        rapidjson::Value out(rapidjson::kObjectType);
        // The intensity comes from the first thread, or 1 when there is none or it is 0.
        const uint32_t intensity = m_data.empty() || m_data[0].intensity() == 0 ? 1 : m_data[0].intensity();
        out.AddMember("intensity", intensity, allocator);
        out.AddMember("threads", static_cast<uint64_t>(m_data.size()), allocator);
        // The mask is written as it was read, not rebuilt from the threads.
        out.AddMember("affinity", m_affinity, allocator);
        return out;
    }

    rapidjson::Value out(rapidjson::kArrayType);
    for (const CpuThread &thread : m_data) {
        out.PushBack(thread.toJSON(doc), allocator);
    }
    return out;
}

} // namespace corvex
