#pragma once
// The first CPU device of the system's OpenCL (POCL here) with one context,
// made once per process (device is null when there is none), and the timed
// rounds of a runner on it.

#include <benchmark/benchmark.h>

#include <ctime>

#include "corvex/gpu/opencl/OclBaseRunner.h"
#include "corvex/gpu/opencl/OclContext.h"
#include "corvex/gpu/opencl/OclDevice.h"
#include "corvex/gpu/opencl/OclLib.h"
#include "corvex/gpu/opencl/OclPlatform.h"

namespace corvex {
namespace bench {

struct CpuDevice
{
    CpuDevice()
    {
        if (!OclLib::init(nullptr)) {
            return;
        }
        for (const OclPlatform &p : OclPlatform::get()) {
            cl_device_id id = nullptr;
            cl_uint count   = 0;
            if (OclLib::getDeviceIDs(p.id(), CL_DEVICE_TYPE_CPU, 1, &id, &count) == CL_SUCCESS && count > 0) {
                platform = p;
                device   = new OclDevice(0, id, p.id());
                context.init({ *device });
                return;
            }
        }
    }

    OclPlatform platform;
    OclDevice *device = nullptr;
    OclContext context;
};


inline CpuDevice &cpuDevice()
{
    static CpuDevice device;
    return device;
}


// Rounds of a runner with its job set, one warm-up first: "H/s" per second of
// wall-clock time, "H/cpu-s" per second of processor time of the process.
inline void timeRounds(benchmark::State &st, OclBaseRunner &runner)
{
    uint32_t results[256];
    uint32_t nonce = 0;
    runner.run(nonce, results);
    const std::clock_t start = std::clock();
    for (auto _ : st) {
        nonce += runner.intensity();
        runner.run(nonce, results);
    }
    const double hashes = double(st.iterations()) * runner.intensity();
    st.counters["H/s"]     = benchmark::Counter(hashes, benchmark::Counter::kIsRate);
    st.counters["H/cpu-s"] = hashes * CLOCKS_PER_SEC / double(std::clock() - start);
}

} // namespace bench
} // namespace corvex
