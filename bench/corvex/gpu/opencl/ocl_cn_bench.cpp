// CryptoNight hashes per second of the OpenCL runner on the first OpenCL CPU
// device (POCL here), beside the CPU hash on every core of the same machine.
// POCL runs one work-group per core: intensity / worksize groups per round.
// "H/cpu-s" counts hashes per second of processor time of the whole process
// (every thread), which a busy machine changes less than the wall-clock rate.

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "corvex/cryptonight/CnAes.h"
#include "corvex/cryptonight/CnAlgo.h"
#include "corvex/cryptonight/CnCtx.h"
#include "corvex/cryptonight/CnHashFn.h"
#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/OclSharedData.h"
#include "corvex/gpu/opencl/runners/OclCnRunner.h"
#include "corvex/network/Job.h"

#include "OclCpuDevice.h"

using namespace corvex;
using bench::CpuDevice;
using bench::cpuDevice;

namespace {

void openclBench(benchmark::State &st, Algorithm::Id id, uint32_t intensity, uint32_t worksize)
{
    CpuDevice &cpu = cpuDevice();
    if (!cpu.device) {
        st.SkipWithError("no OpenCL CPU device");
        return;
    }

    OclSharedData::release();
    OclSharedData::get(0).addThread();
    OclLaunchData data(nullptr, id, *cpu.device, cpu.platform, OclThread::cn(0, intensity, worksize, 0, 0, 1, 8),
                       false, -1);
    data.ctx = cpu.context.ctx();
    OclCnRunner runner(0, data);
    runner.init();
    runner.build();

    Job job(false, id, String("bench"));
    job.setBlob(std::string(152, '5').c_str());
    job.setHeight(1806260);
    job.setDiff(1000000);
    std::vector<uint8_t> blob(Job::kMaxBlobSize);
    memcpy(blob.data(), job.blob(), job.size());
    runner.set(job, blob.data());

    bench::timeRounds(st, runner);
}


// The CPU hash on every hardware thread at once, one lane each.
void cpuBench(benchmark::State &st, Algorithm::Id id)
{
    const CnHashFn fn   = (cnaes::hasHardwareAes() ? cnhw::hashFn : cnsoft::hashFn)(id, 1);
    const size_t memory = cnParams(id).memory;
    const unsigned threads = std::thread::hardware_concurrency();

    const std::clock_t start = std::clock();
    for (auto _ : st) {
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&, t]() {
                std::vector<uint8_t> pad(memory);
                cryptonight_ctx *ctx[1] = {};
                CnCtx::create(ctx, pad.data(), memory, 1);
                std::vector<uint8_t> input(76, 0x55);
                uint8_t out[32];
                for (int i = 0; i < 8; ++i) {
                    input[39] = uint8_t(t * 8 + i);
                    fn(input.data(), input.size(), out, ctx, 1806260);
                    benchmark::DoNotOptimize(out);
                }
                CnCtx::release(ctx, 1);
            });
        }
        for (std::thread &worker : workers) {
            worker.join();
        }
    }
    const double hashes = double(st.iterations()) * threads * 8;
    st.counters["H/s"]     = benchmark::Counter(hashes, benchmark::Counter::kIsRate);
    st.counters["H/cpu-s"] = hashes * CLOCKS_PER_SEC / double(std::clock() - start);
}

} // namespace

BENCHMARK_CAPTURE(openclBench, cn0, Algorithm::CN_0, 64, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openclBench, cnr, Algorithm::CN_R, 64, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openclBench, cn_lite1, Algorithm::CN_LITE_1, 64, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openclBench, cn_heavy0, Algorithm::CN_HEAVY_0, 64, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(cpuBench, cn0, Algorithm::CN_0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(cpuBench, cnr, Algorithm::CN_R)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(cpuBench, cn_lite1, Algorithm::CN_LITE_1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(cpuBench, cn_heavy0, Algorithm::CN_HEAVY_0)->Unit(benchmark::kMillisecond)->UseRealTime();
