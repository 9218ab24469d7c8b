/*
 * Reads and writes one thread of a CUDA profile. It builds the thread either from a profile
 * entry's JSON or from the launch values the plug-in chose for a device. It writes the thread back
 * as JSON and compares two threads field by field.
 */
#include "corvex/gpu/cuda/CudaThread.h"

#include <algorithm>

#include "corvex/runtime/JsonFields.h"

namespace corvex {

CudaThread::CudaThread(const rapidjson::Value &value)
{
    // A non-object leaves every member at its default: blocks and threads stay 0, so isValid() is
    // false, and dataset_host stays -1.
    if (!value.IsObject()) {
        return;
    }

    m_index   = JsonFields::getUint(value, "index", m_index);
    m_threads = JsonFields::getInt(value, "threads", m_threads);
    m_blocks  = JsonFields::getInt(value, "blocks", m_blocks);
    // Clamped, so that a "bfactor" of 20 reads as 12 (kMaxBfactor).
    m_bfactor = std::min(JsonFields::getUint(value, "bfactor", m_bfactor), kMaxBfactor);
    m_bsleep  = JsonFields::getUint(value, "bsleep", m_bsleep);
    // The default -1 goes through the uint64 cast and comes back as -1.
    m_affinity = static_cast<int64_t>(JsonFields::getUint64(value, "affinity", static_cast<uint64_t>(m_affinity)));

    const rapidjson::Value &host = JsonFields::getValue(value, "dataset_host");
    // A non-zero int, or any int64/uint64 outside int range, gives 1, and 0 gives 0. A bool gives
    // 1 or 0, and any other value gives 0, so an object entry never leaves this at -1.
    if (host.IsInt() || host.IsInt64() || host.IsUint64()) {
        m_datasetHost = host.IsInt() ? (host.GetInt() != 0) : 1;
    }
    else {
        m_datasetHost = host.IsBool() && host.GetBool();
    }
}


// Each value is the device property the plug-in set during deviceInfo; affinity keeps its default
// of -1.
CudaThread::CudaThread(uint32_t index, CudaPluginContext ctx) :
    m_blocks(CudaLib::deviceInt(ctx, CudaDeviceProperty::LaunchBlocks)),
    m_datasetHost(CudaLib::deviceInt(ctx, CudaDeviceProperty::DatasetOnHost)),
    m_threads(CudaLib::deviceInt(ctx, CudaDeviceProperty::LaunchThreads)),
    m_index(index),
    m_bfactor(CudaLib::deviceUint(ctx, CudaDeviceProperty::LaunchBfactor)),
    m_bsleep(CudaLib::deviceUint(ctx, CudaDeviceProperty::LaunchBsleep))
{
}


rapidjson::Value CudaThread::toJSON(rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    rapidjson::Value out(rapidjson::kObjectType);
    out.AddMember("index", m_index, allocator);
    out.AddMember("threads", m_threads, allocator);
    out.AddMember("blocks", m_blocks, allocator);
    out.AddMember("bfactor", m_bfactor, allocator);
    out.AddMember("bsleep", m_bsleep, allocator);
    out.AddMember("affinity", m_affinity, allocator);
    // A value of -1 means unset and is left out; 0 and positive values are written as false and
    // true.
    if (m_datasetHost >= 0) {
        out.AddMember("dataset_host", m_datasetHost > 0, allocator);
    }
    return out;
}


bool CudaThread::operator==(const CudaThread &other) const
{
    // Every field takes part, so a change to any launch value makes two threads unequal.
    return m_blocks == other.m_blocks && m_datasetHost == other.m_datasetHost && m_threads == other.m_threads &&
           m_affinity == other.m_affinity && m_index == other.m_index && m_bfactor == other.m_bfactor &&
           m_bsleep == other.m_bsleep;
}

} // namespace corvex
