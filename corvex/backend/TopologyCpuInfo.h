#pragma once

#include "corvex/backend/BasicCpuInfo.h"

namespace corvex {

// The processor as the hwloc topology describes it: logical processors,
// cores, packages, NUMA nodes, summed L2 and L3 caches, the CPU model as
// brand when hwloc knows it, and memory binding to NUMA nodes. Features
// (AES, the virtual-machine flag) come from the base. Owns its topology.
class TopologyCpuInfo : public BasicCpuInfo
{
public:
    // The machine's topology, or the hwloc synthetic description given
    // (tests: "pack:2 [numa] l3:1(size=16777216) core:4 pu:2"); a
    // description hwloc refuses leaves the machine's topology.
    explicit TopologyCpuInfo(const char *synthetic = nullptr);
    ~TopologyCpuInfo() override;

    TopologyCpuInfo(const TopologyCpuInfo &)            = delete;
    TopologyCpuInfo &operator=(const TopologyCpuInfo &) = delete;

    const char *backend() const override                        { return m_backend; }
    CpuThreads threads(const Algorithm &algorithm, uint32_t limit) const override;
    size_t cores() const override                               { return m_cores; }
    size_t L2() const override                                  { return m_cache[2]; }
    size_t L3() const override                                  { return m_cache[3]; }
    size_t nodes() const override                               { return m_nodes; }
    size_t packages() const override                            { return m_packages; }
    size_t threads() const override                             { return BasicCpuInfo::threads(); }
    bool membind(hwloc_const_nodeset_t nodeset) const override;
    hwloc_topology_t topology() const override                  { return m_topology; }

private:
    void processTopLevelCache(hwloc_obj_t obj);

    char m_backend[20]{};
    hwloc_topology_t m_topology = nullptr;
    size_t m_cache[5]{};
    size_t m_cores    = 0;
    size_t m_nodes    = 1;
    size_t m_packages = 0;
};

} // namespace corvex
