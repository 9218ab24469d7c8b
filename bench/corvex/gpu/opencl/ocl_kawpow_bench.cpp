// KawPow hashes per second of the OpenCL runner on the first OpenCL CPU
// device (POCL here), over a DAG cut to 64 MiB: the real epoch-0 DAG (1 GiB)
// takes tens of CPU-minutes to build on that device, and the search kernel
// does not depend on the DAG's size beyond its memory traffic. The CPU has
// no KawPow miner; bench_corvex_gpu's KawPowHashOneNonce is the CPU check
// hash, which computes its DAG items from the light cache.
// "H/cpu-s" counts hashes per second of processor time of the whole process.

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "corvex/gpu/KawPowCache.h"
#include "corvex/gpu/opencl/OclKawPow.h"
#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/runners/OclKawPowRunner.h"
#include "corvex/network/Job.h"

#include "OclCpuDevice.h"

using namespace corvex;

namespace {

class CutDagRunner : public OclKawPowRunner
{
public:
    using OclKawPowRunner::OclKawPowRunner;
    uint64_t dagSize(uint32_t) const override { return 64ull * 1024 * 1024; }
};


void openclKawPow(benchmark::State &st, uint32_t intensity, uint32_t worksize)
{
    bench::CpuDevice &cpu = bench::cpuDevice();
    if (!cpu.device) {
        st.SkipWithError("no OpenCL CPU device");
        return;
    }

    OclLaunchData data(nullptr, Algorithm::KAWPOW_RVN, *cpu.device, cpu.platform,
                       OclThread::kawpow(0, intensity, worksize), false, -1);
    data.ctx = cpu.context.ctx();
    CutDagRunner runner(0, data);
    runner.init();
    runner.build();

    Job job(false, Algorithm::KAWPOW_RVN, String("bench"));
    job.setBlob(std::string(80, '5').c_str());
    job.setHeight(2);
    job.setTarget("0000000000000000");
    std::vector<uint8_t> blob(Job::kMaxBlobSize);
    memcpy(blob.data(), job.blob(), job.size());
    runner.set(job, blob.data());

    bench::timeRounds(st, runner);
}

} // namespace

BENCHMARK_CAPTURE(openclKawPow, wg256, 16384, 256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openclKawPow, wg64, 16384, 64)->Unit(benchmark::kMillisecond)->UseRealTime();
