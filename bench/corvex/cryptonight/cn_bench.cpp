// CryptoNight hash throughput per algorithm, lane count and AES flavour.

#include <benchmark/benchmark.h>

#include <vector>

#include "corvex/cryptonight/CnAes.h"
#include "corvex/cryptonight/CnAlgo.h"
#include "corvex/cryptonight/CnCtx.h"
#include "corvex/cryptonight/CnHashFn.h"

using namespace corvex;

namespace {

// Hashes lanes inputs per call with the hardware-AES or software form of algorithm id, reporting
// hashes per second as a counter.
void hashBench(benchmark::State &st, uint32_t id, int lanes, bool hardware)
{
    // The hardware form is chosen only when cnaes::hasHardwareAes reports support; otherwise the
    // run is reported as skipped before anything is allocated.
    if (hardware && !cnaes::hasHardwareAes()) {
        st.SkipWithError("no AES-NI");
        return;
    }
    const CnHashFn fn = hardware ? cnhw::hashFn(id, lanes) : cnsoft::hashFn(id, lanes);
    const size_t memory = cnParams(id).memory;
    // One block holds every lane's scratchpad back to back: a scratchpad of M bytes and 2 lanes
    // take 2M bytes.
    std::vector<uint8_t> block(memory * size_t(lanes));
    std::vector<cryptonight_ctx *> ctx(size_t(lanes), nullptr);
    // CnCtx::create lays the lane contexts over block; the same lane count must go to
    // CnCtx::release at the end.
    CnCtx::create(ctx.data(), block.data(), memory, size_t(lanes));
    std::vector<uint8_t> input(76 * size_t(lanes), 0x5a);
    std::vector<uint8_t> out(32 * size_t(lanes));
    for (auto _ : st) {
        // Index 39 lies inside the first lane's 76 bytes, so each iteration hashes a different
        // first input and wraps after 256 steps.
        input[39] = uint8_t(input[39] + 1);
        fn(input.data(), 76, out.data(), ctx.data(), 1806260);
        benchmark::DoNotOptimize(out.data());
    }
    // Each iteration yields one hash per lane: 500 iterations on 2 lanes count 1000 hashes,
    // divided by elapsed time through kIsRate.
    st.counters["H/s"] = benchmark::Counter(double(st.iterations()) * lanes, benchmark::Counter::kIsRate);
    CnCtx::release(ctx.data(), size_t(lanes));
}

// Times one explode of state into a 2 MiB pad followed by one implode back into state, always with
// the CN_0 parameters.
void explodeBench(benchmark::State &st, bool hardware)
{
    if (hardware && !cnaes::hasHardwareAes()) {
        st.SkipWithError("no AES-NI");
        return;
    }
    std::vector<uint8_t> pad(2 * 1024 * 1024);
    // Only the first three bytes are nonzero; the other 197 are zero.
    uint8_t state[200] = {1, 2, 3};
    for (auto _ : st) {
        (hardware ? cnhw::explode : cnsoft::explode)(Algorithm::CN_0, state, pad.data());
        (hardware ? cnhw::implode : cnsoft::implode)(Algorithm::CN_0, pad.data(), state);
        benchmark::DoNotOptimize(state);
    }
    // The pad is written once and read once per iteration, so bytes count twice: 10 iterations
    // give 10 * 2 * 2097152 = 41943040.
    st.SetBytesProcessed(int64_t(st.iterations()) * 2 * int64_t(pad.size()));
}

} // namespace

BENCHMARK_CAPTURE(hashBench, cn0_1_hw, Algorithm::CN_0, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashBench, cn0_1_soft, Algorithm::CN_0, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashBench, cn0_2_hw, Algorithm::CN_0, 2, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashBench, cn2_1_hw, Algorithm::CN_2, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashBench, cnr_1_hw, Algorithm::CN_R, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashBench, cnr_1_soft, Algorithm::CN_R, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashBench, heavy0_1_hw, Algorithm::CN_HEAVY_0, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashBench, tube_1_hw, Algorithm::CN_HEAVY_TUBE, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashBench, ccx_1_hw, Algorithm::CN_CCX, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashBench, pico_1_hw, Algorithm::CN_PICO_0, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashBench, upx2_1_hw, Algorithm::CN_UPX2, 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(explodeBench, hw, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(explodeBench, soft, false)->Unit(benchmark::kMillisecond);

#include "corvex/cryptonight/CnR.h"

namespace {
// The program is generated once, before the loop, so only runRandomMath is timed.
void randomMathBench(benchmark::State &st)
{
    RandomMathInstruction program[kRandomMathMaxSize + 1];
    generateRandomMath(program, 1806260);
    uint32_t r[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (auto _ : st) {
        // Changing one register each iteration keeps the inputs from repeating.
        r[4] += 1;
        runRandomMath(program, r);
        benchmark::DoNotOptimize(r);
    }
}
} // namespace

BENCHMARK(randomMathBench);
