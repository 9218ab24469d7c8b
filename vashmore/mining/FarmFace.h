#pragma once
// What a device miner sees of the farm. One process-wide instance.

#include "vashmore/mining/MinerTypes.h"

#include <cstdint>

namespace dev
{
namespace eth
{
class FarmFace
{
public:
    FarmFace() = default;
    virtual ~FarmFace() = default;
    FarmFace(const FarmFace&) = delete;
    FarmFace& operator=(const FarmFace&) = delete;

    static FarmFace& f() { return *m_this; }

    virtual unsigned get_tstart() = 0;
    virtual unsigned get_tstop() = 0;
    virtual unsigned get_ergodicity() = 0;
    // Never blocks the calling miner thread.
    virtual void submitProof(const Solution& s) = 0;
    virtual void accountSolution(unsigned minerIdx, SolutionAccountingEnum account) = 0;
    virtual uint64_t get_nonce_scrambler() = 0;
    virtual unsigned get_segment_width() = 0;

    static FarmFace* m_this;
};

}  // namespace eth
}  // namespace dev
