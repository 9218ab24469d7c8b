/*
 * Builds the CPU description from an hwloc topology, loaded from the machine or from a synthetic
 * description string. The constructor fills the backend name, L2/L3 totals, counts, node indexes
 * and brand. threads() turns the recorded processor indexes into CpuThreads, and membind() uses
 * the same topology, which the destructor frees.
 */
#include "corvex/backend/TopologyCpuInfo.h"

#include <cstdio>
#include <cstring>

#include "corvex/backend/CpuThreads.h"
#include "corvex/runtime/Algorithm.h"

namespace corvex {

namespace {

size_t countByType(hwloc_topology_t topology, hwloc_obj_type_t type)
{
    // hwloc gives a negative depth when the type is absent or lies at several depths; both count
    // as 0.
    const int depth = hwloc_get_type_depth(topology, type);
    if (depth < 0) {
        return 0;
    }
    const int count = hwloc_get_nbobjs_by_depth(topology, static_cast<unsigned>(depth));
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// The summed cache sizes of depth 2 and 3 below obj; any other cache ends the walk of its branch.
void walkCaches(hwloc_obj_t obj, size_t (&cache)[5])
{
    for (hwloc_obj_t child = obj->first_child; child != nullptr; child = child->next_sibling) {
        if (hwloc_obj_type_is_cache(child->type)) {
            const unsigned depth = child->attr->cache.depth;
            if (depth == 2 || depth == 3) {
                // The array is indexed by depth, so only slots 2 and 3 of the five are filled.
                cache[depth] += child->attr->cache.size;
                walkCaches(child, cache);
            }
            continue;
        }
        walkCaches(child, cache);
    }
}

} // namespace


TopologyCpuInfo::TopologyCpuInfo(const char *synthetic)
{
    hwloc_topology_init(&m_topology);
    if (synthetic) {
        hwloc_topology_set_synthetic(m_topology, synthetic);
    }
    hwloc_topology_load(m_topology);

    hwloc_obj_t root          = hwloc_get_obj_by_depth(m_topology, 0, 0);
    const char *version       = root ? hwloc_obj_get_info_by_name(root, "hwlocVersion") : nullptr;
    if (version && *version) {
        snprintf(m_backend, sizeof(m_backend), "hwloc/%s", version);
    }
    else {
        // HWLOC_API_VERSION packs major, minor and release into separate bytes, which are shifted
        // out here.
        snprintf(m_backend, sizeof(m_backend), "hwloc/%d.%d.%d", HWLOC_API_VERSION >> 16,
                 (HWLOC_API_VERSION >> 8) & 0xff, HWLOC_API_VERSION & 0xff);
    }

    if (root) {
        walkCaches(root, m_cache);
    }

    const size_t pus = countByType(m_topology, HWLOC_OBJ_PU);
    // Without any PU, m_threads and m_units keep their prior values.
    if (pus > 0) {
        m_threads = pus;
        m_units.clear();
        for (hwloc_obj_t pu = hwloc_get_next_obj_by_type(m_topology, HWLOC_OBJ_PU, nullptr); pu != nullptr;
             pu = hwloc_get_next_obj_by_type(m_topology, HWLOC_OBJ_PU, pu)) {
            m_units.push_back(static_cast<int32_t>(pu->os_index));
        }
    }

    m_cores    = countByType(m_topology, HWLOC_OBJ_CORE);
    const int weight = hwloc_bitmap_weight(hwloc_topology_get_complete_nodeset(m_topology));
    // The weight is -1 for an infinite set and 0 for an empty one; both, like 1, mean one node.
    m_nodes    = weight < 2 ? 1 : static_cast<size_t>(weight);
    m_packages = countByType(m_topology, HWLOC_OBJ_PACKAGE);

    if (m_nodes > 1) {
        // Node OS indexes are recorded only for two or more nodes, in topology order.
        m_nodeIndexes.reserve(m_nodes);
        for (hwloc_obj_t node = hwloc_get_next_obj_by_type(m_topology, HWLOC_OBJ_NUMANODE, nullptr); node != nullptr;
             node = hwloc_get_next_obj_by_type(m_topology, HWLOC_OBJ_NUMANODE, node)) {
            m_nodeIndexes.push_back(node->os_index);
        }
    }

    // Some 8-core processors report their two 16 MiB L2 clusters twice.
    if (m_cache[2] == 33554432 && m_cores == 8 && m_threads == 8) {
        m_cache[2] = 16777216;
    }

    hwloc_obj_t package = hwloc_get_next_obj_by_type(m_topology, HWLOC_OBJ_PACKAGE, nullptr);
    const char *model   = package ? hwloc_obj_get_info_by_name(package, "CPUModel") : nullptr;
    if (model && *model) {
        m_brand = model;
        // Trailing spaces and tabs are cut. An all-blank model gives npos + 1, which is 0, and so
        // an empty brand.
        m_brand.erase(m_brand.find_last_not_of(" \t") + 1);
    }
}


TopologyCpuInfo::~TopologyCpuInfo()
{
    hwloc_topology_destroy(m_topology);
}


CpuThreads TopologyCpuInfo::threads(const Algorithm &algorithm, uint32_t limit) const
{
    if (m_units.empty()) {
        return BasicCpuInfo::threads(algorithm, limit);
    }

    // The same first argument goes to every thread: 8 for the GhostRider family, 0 otherwise.
    const uint32_t intensity = algorithm.family() == Algorithm::FAMILY_GHOSTRIDER ? 8 : 0;
    CpuThreads out;
    for (int32_t unit : m_units) {
        out.add(CpuThread(intensity, unit));
    }
    return out;
}


bool TopologyCpuInfo::membind(hwloc_const_nodeset_t nodeset) const
{
    const hwloc_topology_support *support = hwloc_topology_get_support(m_topology);
    if (!support || !support->membind->set_thisthread_membind) {
        return false;
    }
    // BYNODESET reads the set as NUMA nodes and THREAD limits the binding to the calling thread;
    // hwloc returns a negative value on failure.
    return hwloc_set_membind(m_topology, nodeset, HWLOC_MEMBIND_BIND,
                             HWLOC_MEMBIND_THREAD | HWLOC_MEMBIND_BYNODESET) >= 0;
}

} // namespace corvex
