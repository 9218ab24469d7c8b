#pragma once
// What the RandomX manager and storage tests share: a machine of two NUMA nodes described to
// hwloc, whose memory binding the tests see, jobs by seed, log lines without their times, and
// the known first hash of the benchmark job.

#include "corvex/backend/TopologyCpuInfo.h"
#include "corvex/network/Job.h"

#include <mutex>
#include <string>
#include <vector>

namespace corvex {

class RxDataset;

namespace test {

// Two packages with one NUMA node (os index 0 and 1) and two processors each. Binding always
// succeeds and is recorded: hwloc cannot bind memory on a topology that is not this machine's.
class TwoNodeCpuInfo : public TopologyCpuInfo
{
public:
    TwoNodeCpuInfo();

    bool membind(hwloc_const_nodeset_t nodeset) const override;
    std::vector<int> bound() const;

private:
    mutable std::mutex m_mutex;
    mutable std::vector<int> m_bound;
};

// A plain log line with its trailing " (N ms)" removed.
std::string withoutTime(const std::string &line);

// A job of the algorithm whose 32 seed bytes are the hex digit twice (digit '0': the zero seed).
Job rxJob(Algorithm::Id algorithm, char digit);

// A VM over the dataset (full or light) gives the first hash of the benchmark job: 112 zero
// bytes on the zero seed, for rx/0.
void expectBenchmarkHash(RxDataset *dataset);

} // namespace test
} // namespace corvex
