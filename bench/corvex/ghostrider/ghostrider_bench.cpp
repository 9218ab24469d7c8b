// GhostRider hashes per second on one thread (eight lanes per call), by CryptoNight triple and AES
// flavour, and the fifteen core hashes over one 64-byte lane buffer.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "corvex/cryptonight/CnAes.h"
#include "corvex/cryptonight/CnCtx.h"
#include "corvex/ghostrider/GhostRider.h"

namespace {

// Headers by the first bytes of their previous-block hash. The two mixed ones together run each of
// the six sub-variants once, as the self-test does: over many blocks the average cost.
struct Triple {
    uint8_t first;
    uint8_t second;
};
const Triple kMixed[] = {{0x10, 0x02}, {0x43, 0x05}};   // dark, dark-lite, fast / lite, turtle, turtle-lite
const Triple kSlowest[] = {{0x32, 0x00}};               // fast, lite, dark (the order 2 3 0 ...)
const Triple kFastest[] = {{0x54, 0x01}};               // turtle, turtle-lite, dark-lite

template <size_t N>
void ghostRider(benchmark::State& st, const Triple (&triples)[N], bool hardware)
{
    if (hardware && !corvex::cnaes::hasHardwareAes()) {
        st.SkipWithError("no AES-NI");
        return;
    }
    std::vector<uint8_t> memory(ghostrider::kScratchpadSize * ghostrider::kLanes);
    corvex::cryptonight_ctx* ctx[ghostrider::kLanes];
    corvex::CnCtx::create(ctx, memory.data(), ghostrider::kScratchpadSize, ghostrider::kLanes);
    std::vector<uint8_t> blobs(80 * ghostrider::kLanes, 0x5a);
    uint8_t out[32 * ghostrider::kLanes];
    size_t call = 0;
    for (auto _ : st) {
        const Triple& t = triples[call++ % N];
        for (size_t i = 0; i < ghostrider::kLanes; ++i) {
            uint8_t* blob = blobs.data() + 80 * i;
            blob[4] = t.first;
            blob[5] = t.second;
            memset(blob + 6, 0, 30);
            memcpy(blob + 76, &call, 4);
            blob[79] = uint8_t(i);
        }
        ghostrider::detail::hash(blobs.data(), 80, out, ctx, false, hardware);
        benchmark::DoNotOptimize(out);
    }
    st.counters["H/s"] = benchmark::Counter(double(st.iterations()) * ghostrider::kLanes, benchmark::Counter::kIsRate);
    corvex::CnCtx::release(ctx, ghostrider::kLanes);
}

void coreHash(benchmark::State& st)
{
    const size_t index = size_t(st.range(0));
    uint8_t lane[64] = {1, 2, 3};
    for (auto _ : st) {
        ghostrider::coreHashes[index](lane, 64, lane);
        benchmark::DoNotOptimize(lane);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 64);
}

} // namespace

BENCHMARK_CAPTURE(ghostRider, mixed_hw, kMixed, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ghostRider, mixed_soft, kMixed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ghostRider, slowest_hw, kSlowest, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ghostRider, fastest_hw, kFastest, true)->Unit(benchmark::kMillisecond);
BENCHMARK(coreHash)->DenseRange(0, int(ghostrider::kCoreHashCount) - 1);
