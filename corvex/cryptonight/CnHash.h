#pragma once
// The registry that maps an algorithm id and a hash kind (lane count and AES flavour) to its hash
// function. Built once during static initialisation; read-only afterwards, so lookups need no lock.

#include <cstdint>
#include <map>

#include "corvex/cryptonight/CnHashFn.h"
#include "corvex/runtime/Algorithm.h"

namespace corvex {

// Row of an entry: 1/2 lanes hardware, 3/4 lanes 1/2 software, 5-7 lanes 3-5 hardware,
// 8-10 lanes 3-5 software. 0 has no entry.
using CnHashKind = uint32_t;

constexpr CnHashKind kCnHashKinds = 11;

// The kind a thread with this many lanes (1..5) and AES setting uses.
constexpr CnHashKind cnHashKind(uint32_t lanes, bool hardwareAes)
{
    return lanes < 3 ? (hardwareAes ? lanes : lanes + 2) : (hardwareAes ? lanes + 2 : lanes + 5);
}

class CnHashRegistry
{
public:
    CnHashRegistry();
    virtual ~CnHashRegistry();

    CnHashRegistry(const CnHashRegistry &) = delete;
    CnHashRegistry &operator=(const CnHashRegistry &) = delete;

    // Null for id 0, an id without family, an id not in the table, a kind without entry or a kind
    // above 10. assembly does not change the result.
    static CnHashFn find(const Algorithm &algorithm, CnHashKind kind, int assembly);
    // The same lookup by raw id, for ids that Algorithm does not hold (GhostRider's variants).
    static CnHashFn find(uint32_t id, CnHashKind kind, int assembly);

private:
    std::map<uint32_t, CnHashFn *> m_map;
};

} // namespace corvex
