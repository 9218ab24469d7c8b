/*
 * Builds OclThread values from a config object or from per-family factories, and writes them back
 * as JSON objects. The constructor normalizes what it reads, so a parsed thread and a generated
 * one have the same shape. The m_fields bits decide which optional keys toJSON writes:
 * STRIDED_INDEX adds the two-element array, and RANDOMX replaces unroll with bfactor, gcn_asm and
 * dataset_host. isEqual compares the tuning values and affinities field by field.
 */
#include "corvex/gpu/opencl/OclThread.h"

#include <algorithm>

#include "corvex/runtime/JsonFields.h"

namespace corvex {

OclThread::OclThread(const rapidjson::Value &value)
{
    // A non-object keeps every class default, including intensity 0, so OclThreads drops such an
    // entry.
    if (!value.IsObject()) {
        return;
    }

    m_index = JsonFields::getUint(value, "index");

    const uint32_t worksize = JsonFields::getUint(value, "worksize");
    // Worksize 0 becomes 1, which also keeps the division for intensity below from dividing by
    // zero; values above kMaxWorksize are clamped.
    m_worksize              = worksize == 0 ? 1 : std::min(worksize, kMaxWorksize);

    const uint32_t unroll = JsonFields::getUint(value, "unroll", 8);
    m_unroll              = unroll == 0 ? 1 : std::min(unroll, kMaxUnroll);

    // Rounds intensity down to a multiple of worksize: intensity 1000 with worksize 64 gives 64 *
    // 15 = 960, and intensity 50 gives 0.
    m_intensity = m_worksize * (JsonFields::getUint(value, "intensity") / m_worksize);

    const rapidjson::Value &si = JsonFields::getArray(value, "strided_index");
    if (si.IsArray() && si.Size() >= 2) {
        m_stridedIndex = std::min(si[0].IsUint() ? si[0].GetUint() : 0u, kMaxStridedIndex);
        m_memChunk     = std::min(si[1].IsUint() ? si[1].GetUint() : 0u, kMaxMemChunk);
    }
    else {
        m_stridedIndex = 0;
        m_memChunk     = 0;
        // Without a usable pair the flag is cleared, so toJSON leaves out strided_index.
        m_fields &= ~STRIDED_INDEX;
    }

    const rapidjson::Value &threads = JsonFields::getArray(value, "threads");
    if (threads.IsArray()) {
        // A present array replaces the default single -1, and entries that are not 64-bit integers
        // are skipped. If none remain, a single -1 is put back, so the thread keeps at least one
        // host thread.
        m_threads.clear();
        for (const rapidjson::Value &affinity : threads.GetArray()) {
            if (affinity.IsInt64()) {
                m_threads.push_back(affinity.GetInt64());
            }
        }
        if (m_threads.empty()) {
            m_threads.push_back(-1);
        }
    }

    const rapidjson::Value &gcnAsm = JsonFields::getValue(value, "gcn_asm");
    // A boolean gcn_asm is what marks a RandomX thread, and STRIDED_INDEX may stay set beside it;
    // bfactor is taken as given, with no clamp.
    if (gcnAsm.IsBool()) {
        m_fields |= RANDOMX;
        m_gcnAsm      = gcnAsm.GetBool();
        m_bfactor     = JsonFields::getUint(value, "bfactor", 6);
        m_datasetHost = JsonFields::getBool(value, "dataset_host", false);
    }
}


OclThread OclThread::cn(uint32_t index, uint32_t intensity, uint32_t worksize, uint32_t stridedIndex,
                        uint32_t memChunk, uint32_t threads, uint32_t unroll)
{
    OclThread t;
    // Only STRIDED_INDEX, so toJSON writes strided_index and unroll but no RandomX keys.
    t.m_fields       = STRIDED_INDEX;
    t.m_threads.assign(threads, -1);
    t.m_index        = index;
    t.m_intensity    = intensity;
    t.m_worksize     = worksize;
    t.m_stridedIndex = stridedIndex;
    t.m_memChunk     = memChunk;
    t.m_unroll       = unroll;
    return t;
}


OclThread OclThread::randomx(uint32_t index, uint32_t intensity, uint32_t worksize, uint32_t threads, bool gcnAsm,
                             bool datasetHost, uint32_t bfactor)
{
    OclThread t;
    // Only RANDOMX, so strided_index is not written; unroll is kept at 8, but toJSON writes the
    // RandomX keys in its place.
    t.m_fields       = RANDOMX;
    t.m_threads.assign(threads, -1);
    t.m_index        = index;
    t.m_intensity    = intensity;
    t.m_worksize     = worksize;
    t.m_gcnAsm       = gcnAsm;
    t.m_datasetHost  = datasetHost;
    t.m_bfactor      = bfactor;
    t.m_stridedIndex = 0;
    t.m_memChunk     = 0;
    t.m_unroll       = 8;
    return t;
}


OclThread OclThread::kawpow(uint32_t index, uint32_t intensity, uint32_t worksize)
{
    OclThread t;
    // No flags and no threads argument, so the default single -1 affinity stays, and toJSON writes
    // unroll 1 without strided_index.
    t.m_fields       = 0;
    t.m_index        = index;
    t.m_intensity    = intensity;
    t.m_worksize     = worksize;
    t.m_stridedIndex = 0;
    t.m_memChunk     = 0;
    t.m_unroll       = 1;
    return t;
}


rapidjson::Value OclThread::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value out(rapidjson::kObjectType);

    out.AddMember("index", m_index, allocator);
    out.AddMember("intensity", m_intensity, allocator);
    out.AddMember("worksize", m_worksize, allocator);

    if (hasStridedIndex()) {
        rapidjson::Value si(rapidjson::kArrayType);
        si.PushBack(m_stridedIndex, allocator);
        si.PushBack(m_memChunk, allocator);
        out.AddMember("strided_index", si, allocator);
    }

    rapidjson::Value threads(rapidjson::kArrayType);
    for (int64_t affinity : m_threads) {
        threads.PushBack(affinity, allocator);
    }
    out.AddMember("threads", threads, allocator);

    if (hasRandomX()) {
        out.AddMember("bfactor", m_bfactor, allocator);
        out.AddMember("gcn_asm", m_gcnAsm, allocator);
        out.AddMember("dataset_host", m_datasetHost, allocator);
    }
    else {
        out.AddMember("unroll", m_unroll, allocator);
    }

    return out;
}


bool OclThread::isEqual(const OclThread &other) const
{
    return m_threads == other.m_threads && m_bfactor == other.m_bfactor && m_datasetHost == other.m_datasetHost &&
           m_gcnAsm == other.m_gcnAsm && m_index == other.m_index && m_intensity == other.m_intensity &&
           m_memChunk == other.m_memChunk && m_stridedIndex == other.m_stridedIndex && m_unroll == other.m_unroll &&
           m_worksize == other.m_worksize;
}

} // namespace corvex
