// RandomX hashes per second of the OpenCL VM runner on the first OpenCL CPU
// device (POCL here), beside the CPU backend's interpreter (full mode) on
// every core of the same machine. Both read the same dataset mapping, whose
// untouched pages are all the zero page: the interpreters dominate, as in the
// CPU's "interpreter alone" benchmark. "H/cpu-s" counts hashes per second of
// processor time of the whole process, which a busy machine changes less
// than the wall-clock rate.

#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "corvex/gpu/opencl/OclLaunchData.h"
#include "corvex/gpu/opencl/OclSharedData.h"
#include "corvex/gpu/opencl/runners/OclRandomxVmRunner.h"
#include "corvex/network/Job.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"

#include "OclCpuDevice.h"

using namespace corvex;
using bench::CpuDevice;
using bench::cpuDevice;

namespace {

uint8_t *zeroDataset()
{
    static uint8_t *memory = [] {
        void *p = mmap(nullptr, OclSharedData::kDatasetSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
    }();
    return memory;
}


OclSharedData::DatasetView zeroSource(const Job &)
{
    return { true, zeroDataset() };
}


Job benchJob(Algorithm::Id id)
{
    Job job(false, id, String("bench"));
    job.setBlob(std::string(152, '5').c_str());
    job.setSeedHash(std::string(64, '0').c_str());
    job.setDiff(1000000);
    return job;
}


void openclBench(benchmark::State &st, Algorithm::Id id, uint32_t intensity, uint32_t worksize, uint32_t bfactor)
{
    CpuDevice &cpu = cpuDevice();
    if (!cpu.device || !zeroDataset()) {
        st.SkipWithError("no OpenCL CPU device");
        return;
    }

    const Job job = benchJob(id);
    OclSharedData::release();
    OclSharedData::setDatasetSource(zeroSource);
    OclSharedData::get(0).addThread();
    OclLaunchData data(nullptr, id, *cpu.device, cpu.platform,
                       OclThread::randomx(0, intensity, worksize, 1, false, true, bfactor), false, -1);
    data.ctx = cpu.context.ctx();
    OclSharedData::get(0).createDataset(data.ctx, job, true);

    OclRandomxVmRunner runner(0, data);
    runner.init();
    runner.build();
    std::vector<uint8_t> blob(Job::kMaxBlobSize);
    memcpy(blob.data(), job.blob(), job.size());
    runner.set(job, blob.data());

    bench::timeRounds(st, runner);
}


// The CPU backend's full-mode interpreter on every hardware thread at once.
void cpuBench(benchmark::State &st, Algorithm::Id id)
{
    randomx::selectConfig(id);
    randomx::Dataset *dataset = randomx::createDataset(zeroDataset());
    const unsigned threads    = std::thread::hardware_concurrency();
    constexpr int kPerThread  = 4;

    const std::clock_t start = std::clock();
    for (auto _ : st) {
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&, t]() {
                std::vector<uint8_t> pad(randomx::currentConfig.scratchpadL3);
                randomx::Vm *vm = randomx::createVm(randomx::kFlagFullMem | randomx::kFlagHardAes, nullptr, dataset,
                                                    pad.data(), 0);
                std::vector<uint8_t> input(76, 0x55);
                uint8_t out[32];
                for (int i = 0; i < kPerThread; ++i) {
                    input[39] = uint8_t(t * kPerThread + i);
                    randomx::calculateHash(vm, input.data(), input.size(), out);
                    benchmark::DoNotOptimize(out);
                }
                randomx::destroyVm(vm);
            });
        }
        for (std::thread &worker : workers) {
            worker.join();
        }
    }
    randomx::releaseDataset(dataset);
    const double hashes = double(st.iterations()) * threads * kPerThread;
    st.counters["H/s"]     = benchmark::Counter(hashes, benchmark::Counter::kIsRate);
    st.counters["H/cpu-s"] = hashes * CLOCKS_PER_SEC / double(std::clock() - start);
}

} // namespace

BENCHMARK_CAPTURE(openclBench, rx0, Algorithm::RX_0, 256, 8, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openclBench, rx0_bf6, Algorithm::RX_0, 256, 8, 6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openclBench, rxwow, Algorithm::RX_WOW, 256, 8, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(cpuBench, rx0, Algorithm::RX_0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(cpuBench, rxwow, Algorithm::RX_WOW)->Unit(benchmark::kMillisecond)->UseRealTime();
