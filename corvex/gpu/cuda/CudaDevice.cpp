/*
 * Probes CUDA devices through the plug-in and wraps each probed device with its own context. The
 * constructor keeps a context only when deviceInfo succeeds, and the move members hand it over and
 * leave the source null. Every reading asks the plug-in again. CudaLib::devices probes all indices
 * or only the hinted ones and keeps the valid records.
 */
#include "corvex/gpu/cuda/CudaDevice.h"

#include <cstdio>
#include <utility>

#include "corvex/runtime/Algorithm.h"

namespace corvex {

CudaDevice::CudaDevice(uint32_t index, int32_t bfactor, int32_t bsleep) :
    m_index(index),
    m_ctx(CudaLib::alloc(index, bfactor, bsleep))
{
    if (!CudaLib::deviceInfo(m_ctx, 0, 0, Algorithm(), -1)) {
        // The context is nulled after release, so isValid reports false and the destructor
        // releases only null.
        CudaLib::release(m_ctx);
        m_ctx = nullptr;
        return;
    }

    m_name              = CudaLib::deviceName(m_ctx);
    // The PCI bus and device numbers are cut to 8 bits, and the function is always 0.
    m_topology.bus      = static_cast<uint8_t>(CudaLib::deviceUint(m_ctx, CudaDeviceProperty::PciBus));
    m_topology.device   = static_cast<uint8_t>(CudaLib::deviceUint(m_ctx, CudaDeviceProperty::PciDevice));
    m_topology.function = 0;
    m_topology.valid    = true;
}


CudaDevice::CudaDevice(CudaDevice &&other) noexcept :
    m_index(other.m_index),
    m_ctx(other.m_ctx),
    m_topology(other.m_topology),
    m_name(std::move(other.m_name))
{
    // The source's context is nulled so that its destructor does not release the moved context.
    other.m_ctx  = nullptr;
    other.m_name = String();
}


CudaDevice &CudaDevice::operator=(CudaDevice &&other) noexcept
{
    // Without this check, self-assignment would release the context it then keeps.
    if (this != &other) {
        CudaLib::release(m_ctx);
        m_index      = other.m_index;
        m_ctx        = other.m_ctx;
        m_topology   = other.m_topology;
        m_name       = std::move(other.m_name);
        other.m_ctx  = nullptr;
        other.m_name = String();
    }
    return *this;
}


CudaDevice::~CudaDevice()
{
    CudaLib::release(m_ctx);
}


String CudaDevice::busId() const
{
    if (!m_topology.valid) {
        return String("n/a");
    }
    char text[16];
    // Bus 1, device 0 gives "01:00.0".
    snprintf(text, sizeof(text), "%02hhx:%02hhx.%01hhx", m_topology.bus, m_topology.device, m_topology.function);
    return String(text);
}


uint32_t CudaDevice::clock() const
{
    // The value in kHz is divided by 1000 and truncated: 1582500 kHz reads as 1582 MHz.
    return CudaLib::deviceUint(m_ctx, CudaDeviceProperty::CoreClockKHz) / 1000;
}


uint32_t CudaDevice::memoryClock() const
{
    return CudaLib::deviceUint(m_ctx, CudaDeviceProperty::MemoryClockKHz) / 1000;
}


uint32_t CudaDevice::smx() const
{
    return CudaLib::deviceUint(m_ctx, CudaDeviceProperty::MultiprocessorCount);
}


uint32_t CudaDevice::computeCapability(bool major) const
{
    return CudaLib::deviceUint(m_ctx, major ? CudaDeviceProperty::ComputeMajor : CudaDeviceProperty::ComputeMinor);
}


uint64_t CudaDevice::globalMemory() const
{
    return CudaLib::deviceUlong(m_ctx, CudaDeviceProperty::GlobalMemoryBytes);
}


uint64_t CudaDevice::freeMemory() const
{
    return CudaLib::deviceUlong(m_ctx, CudaDeviceProperty::FreeMemoryBytes);
}


void CudaDevice::toJSON(rapidjson::Value &out, rapidjson::Document &doc) const
{
    auto &allocator = doc.GetAllocator();
    out.AddMember("name", m_name.toJSON(doc), allocator);
    out.AddMember("bus_id", busId().toJSON(doc), allocator);
    out.AddMember("smx", smx(), allocator);
    // Compute capability 8.6 is written as 86.
    out.AddMember("arch", computeCapability(true) * 10 + computeCapability(false), allocator);
    out.AddMember("global_mem", static_cast<uint64_t>(globalMemory()), allocator);
    out.AddMember("clock", clock(), allocator);
    out.AddMember("memory_clock", memoryClock(), allocator);
}


std::vector<CudaDevice> CudaLib::devices(int32_t bfactor, int32_t bsleep, const std::vector<uint32_t> &hints)
{
    std::vector<CudaDevice> out;
    const uint32_t count = deviceCount();
    if (count == 0) {
        return out;
    }

    auto probe = [&](uint32_t index) {
        CudaDevice device(index, bfactor, bsleep);
        if (device.isValid()) {
            // The record is moved because copies are deleted; the moved-from local then releases a
            // null context.
            out.push_back(std::move(device));
        }
    };

    if (hints.empty()) {
        for (uint32_t index = 0; index < count; ++index) {
            probe(index);
        }
    }
    else {
        // Hinted indices are probed in hint order. Those at or beyond the count are skipped
        // without a message, and an index hinted twice is probed twice.
        for (uint32_t index : hints) {
            if (index < count) {
                probe(index);
            }
        }
    }
    return out;
}

} // namespace corvex
