#pragma once
// OpenCL C program text with the kernels "GenerateDAG" (dataset nodes from the
// light cache) and "search" (hashimoto over the full dataset, candidates below a
// 64-bit target). The miner puts its configuration defines in front: WORKSIZE,
// ACCESSES, MAX_OUTPUTS, PLATFORM, COMPUTE and, when wanted, LEGACY and FAST_EXIT.

namespace dev
{
namespace eth
{
extern const char ethash_cl[];
}
}  // namespace dev
