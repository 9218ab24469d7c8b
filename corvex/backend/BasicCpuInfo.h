#pragma once

#include <string>

#include "corvex/backend/ICpuInfo.h"

namespace corvex {

// What the operating system reports without a topology library: the brand
// and virtual-machine flag from cpuinfo, hardware AES from the processor's
// feature bits, the number of logical processors. No caches, cores or
// nodes; one package. The Linux form reads "/proc/cpuinfo" below
// OsPlatform::root().
class BasicCpuInfo : public ICpuInfo
{
public:
    BasicCpuInfo();

    uint32_t arch() const override                              { return 0; }
    uint32_t assembly() const override                          { return 0; }
    bool has(uint32_t flag) const override;
    bool hasAES() const override                                { return has(FLAG_AES); }
    bool isVM() const override                                  { return has(FLAG_VM); }
    const char *backend() const override                        { return "basic/1"; }
    const char *brand() const override                          { return m_brand.c_str(); }
    const std::vector<int32_t> &units() const override          { return m_units; }
    CpuThreads threads(const Algorithm &algorithm, uint32_t limit) const override;
    rapidjson::Value toJSON(rapidjson::Document &doc) const override;
    size_t cores() const override                               { return 0; }
    size_t L2() const override                                  { return 0; }
    size_t L3() const override                                  { return 0; }
    size_t nodes() const override                               { return 0; }
    size_t packages() const override                            { return 1; }
    size_t threads() const override                             { return m_threads; }
    uint32_t model() const override                             { return 0; }
    bool membind(hwloc_const_nodeset_t) const override          { return false; }
    const std::vector<uint32_t> &nodeIndexes() const override   { return m_nodeIndexes; }
    hwloc_topology_t topology() const override                  { return nullptr; }

protected:
    std::string m_brand;
    size_t m_threads = 0;
    std::vector<int32_t> m_units;
    std::vector<uint32_t> m_nodeIndexes;
    uint64_t m_flags = 0;
};

} // namespace corvex
