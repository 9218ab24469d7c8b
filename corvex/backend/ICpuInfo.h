#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <hwloc.h>
#include <rapidjson/document.h>

namespace corvex {

class Algorithm;
class CpuThreads;

// Facts about the processor: features, counts, caches, brand, the logical
// processors to run mining threads on and, with a topology, NUMA binding.
// Read-only after construction; any thread.
class ICpuInfo
{
public:
    enum Flag : uint32_t {
        FLAG_AES             = 0,
        FLAG_DATASET_BY_FIVE = 3,   // the dataset initialisation handles whole fives of items first
        FLAG_VM              = 14,  // running in a virtual machine
        FLAG_MAX             = 15,
    };

    virtual ~ICpuInfo() = default;

    virtual uint32_t arch() const = 0;
    // The assembly kind that automatic resolves to (0: none).
    virtual uint32_t assembly() const = 0;
    // Throws std::out_of_range for a flag of FLAG_MAX or more.
    virtual bool has(uint32_t flag) const = 0;
    virtual bool hasAES() const = 0;
    virtual bool isVM() const = 0;
    virtual const char *backend() const = 0;
    virtual const char *brand() const = 0;
    // The logical processors mining threads may run on, in topology order.
    virtual const std::vector<int32_t> &units() const = 0;
    // The automatic profile for an algorithm: one thread per logical
    // processor. limit is the "max-threads-hint" percentage; it does not
    // change the result.
    virtual CpuThreads threads(const Algorithm &algorithm, uint32_t limit) const = 0;
    virtual rapidjson::Value toJSON(rapidjson::Document &doc) const = 0;
    virtual size_t cores() const = 0;
    virtual size_t L2() const = 0;
    virtual size_t L3() const = 0;
    virtual size_t nodes() const = 0;
    virtual size_t packages() const = 0;
    virtual size_t threads() const = 0;     // logical processors
    virtual uint32_t model() const = 0;

    // Binds the calling thread's memory to the node set; false when the
    // topology cannot bind or the binding failed.
    virtual bool membind(hwloc_const_nodeset_t nodeset) const = 0;
    // Operating-system indexes of the NUMA nodes; empty with a single node.
    virtual const std::vector<uint32_t> &nodeIndexes() const = 0;
    // Null without a topology.
    virtual hwloc_topology_t topology() const = 0;
};

} // namespace corvex
