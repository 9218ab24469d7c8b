/*
 * Helpers shared by the RandomX tests: a two-node CPU description that records memory binding
 * instead of performing it, a trimmer for log lines, a job builder keyed by a repeated hex digit,
 * and a hash check over a dataset. The binding record sits behind a mutex because allocation
 * threads can bind at the same time; tests read it through bound() once those threads have
 * finished.
 */
#include "RxTestSupport.h"
#include "corvex/randomx/randomx_test_support.h"

#include "corvex/rx/RxDataset.h"
#include "corvex/rx/RxVm.h"
#include "corvex/randomx/randomx.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvex {
namespace test {

TwoNodeCpuInfo::TwoNodeCpuInfo() : TopologyCpuInfo("pack:2 [numa] core:2 pu:1") {}

bool TwoNodeCpuInfo::membind(hwloc_const_nodeset_t nodeset) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the lowest node of the set is recorded; an empty set would record hwloc_bitmap_first's
    // -1.
    m_bound.push_back(hwloc_bitmap_first(nodeset));
    return true;
}

std::vector<int> TwoNodeCpuInfo::bound() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy is returned under the lock, so callers can sort it while a binder runs.
    return m_bound;
}

std::string withoutTime(const std::string &line)
{
    // rfind takes the last " (", so "x (2 threads) done (12 ms)" becomes "x (2 threads) done";
    // lines not ending in " ms)" come back unchanged.
    const size_t open = line.rfind(" (");
    if (open != std::string::npos && line.size() > 4 && line.compare(line.size() - 4, 4, " ms)") == 0) {
        return line.substr(0, open);
    }
    return line;
}

Job rxJob(Algorithm::Id algorithm, char digit)
{
    Job job(false, Algorithm(algorithm), String());
    // 64 copies of the digit are the hex of 32 seed bytes; a rejected hash fails the test, but the
    // job is still returned.
    EXPECT_TRUE(job.setSeedHash(std::string(64, digit).c_str()));
    return job;
}

void expectBenchmarkHash(RxDataset *dataset)
{
    ASSERT_NE(dataset, nullptr);
    uint8_t *scratchpad = static_cast<uint8_t *>(aligned_alloc(64, RxDataset::kScratchpad));
    int32_t assembly    = 1;
    randomx::Vm *vm     = RxVm::create(dataset, scratchpad, false, assembly, 0);
    ASSERT_NE(vm, nullptr);
    const std::vector<uint8_t> blob(112, 0);
    uint8_t out[32];
    randomx::calculateHash(vm, blob.data(), blob.size(), out);
    EXPECT_EQ(toHex(out, 32), "5592d909419b13097c2eaaff629d79534c9d782643cbe738472def83c7ef3bd3");
    RxVm::destroy(vm);
    free(scratchpad);
}

} // namespace test
} // namespace corvex
