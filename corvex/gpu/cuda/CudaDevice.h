#pragma once

#include <cstdint>

#include <rapidjson/document.h>

#include "corvex/gpu/cuda/CudaLib.h"
#include "corvex/runtime/String.h"

namespace corvex {

// One GPU of the CUDA plug-in with the context made when it was probed. The
// record owns that context: it is moved, never copied (the source keeps a
// null context), and releasing it (also a null one) is the destructor's job.
// Readings ask the plug-in on every call. Made and read on the event-loop
// thread; workers only read the index, name and bus id.
class CudaDevice
{
public:
    struct Topology
    {
        bool valid       = false;
        uint8_t bus      = 0;
        uint8_t device   = 0;
        uint8_t function = 0;
    };

    // Probes the index: alloc, then deviceInfo with 0 blocks, 0 threads, no
    // algorithm and -1; on success the record keeps the context, the name and
    // the PCI position, else it releases the context and stays invalid.
    CudaDevice(uint32_t index, int32_t bfactor, int32_t bsleep);
    CudaDevice(CudaDevice &&other) noexcept;
    CudaDevice &operator=(CudaDevice &&other) noexcept;
    CudaDevice(const CudaDevice &)            = delete;
    CudaDevice &operator=(const CudaDevice &) = delete;
    ~CudaDevice();

    bool isValid() const                { return m_ctx != nullptr; }
    uint32_t index() const              { return m_index; }
    CudaPluginContext ctx() const       { return m_ctx; }
    const Topology &topology() const    { return m_topology; }
    const String &name() const          { return m_name; }
    // "bb:dd.f" in hex, or "n/a" without a valid position.
    String busId() const;

    uint32_t clock() const;          // MHz
    uint32_t memoryClock() const;    // MHz
    uint32_t smx() const;
    uint32_t computeCapability(bool major) const;
    uint64_t globalMemory() const;   // bytes
    uint64_t freeMemory() const;     // bytes

    // Adds "name", "bus_id", "smx", "arch", "global_mem", "clock" and
    // "memory_clock" to out.
    void toJSON(rapidjson::Value &out, rapidjson::Document &doc) const;

private:
    uint32_t m_index = 0;
    CudaPluginContext m_ctx = nullptr;
    Topology m_topology;
    String m_name;
};

} // namespace corvex
