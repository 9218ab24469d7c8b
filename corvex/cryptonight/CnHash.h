#pragma once
// The registry that maps an algorithm id and a hash kind (lane count and AES flavour) to its hash
// function. Built once during static initialisation; read-only afterwards, so lookups need no lock.

#include <cstdint>
#include <cstddef>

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

    CnHashRegistry(const CnHashRegistry &) = delete;
    CnHashRegistry &operator=(const CnHashRegistry &) = delete;

    // Null for id 0, an id without family, an id not in the table, a kind without entry or a kind
    // above 10. assembly does not change the result.
    static CnHashFn find(const Algorithm &algorithm, CnHashKind kind, int assembly);
    // The same lookup by raw id, for ids that Algorithm does not hold (GhostRider's variants).
    static CnHashFn find(uint32_t id, CnHashKind kind, int assembly);

    // One row per id in a fixed table: nothing to free, so nothing runs at
    // exit under threads that may still look a function up.
    static constexpr size_t kIds = 29;

private:
    struct Row
    {
        uint32_t id = 0;
        CnHashFn fns[kCnHashKinds]{};
    };

    CnHashFn *table(uint32_t id);

    Row m_rows[kIds];
    size_t m_count = 0;
};

} // namespace corvex
