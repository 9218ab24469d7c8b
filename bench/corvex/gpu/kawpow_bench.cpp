/*
 * Times the CPU-side pieces of KawPow: DAG items built one at a time against four at once, a full
 * epoch-0 light cache build, and the hash of one nonce. epochZero builds the epoch-0 light cache a
 * single time and hands out a view of it, which both DAG benchmarks read. The DAG benchmarks walk
 * consecutive item indexes, four per iteration, so their item rates compare directly.
 * KawPowHashOneNonce uses the process-wide KawPowCache::instance instead, holding that cache's
 * mutex for the whole run.
 */
#include "corvex/gpu/Ethash.h"
#include "corvex/gpu/KawPowCache.h"
#include "corvex/gpu/KawPowHash.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

using namespace corvex;

namespace {

// The epoch-0 light cache (16 MiB), built once.
const LightCacheView &epochZero()
{
    // Static so the buffer outlives every call; view.data points into it, so it must never be
    // resized after the build.
    static std::vector<uint8_t> memory;
    static LightCacheView view;
    static std::once_flag once;
    // std::call_once keeps the build to one run even when several benchmarks, or threads, ask for
    // the cache.
    std::call_once(once, [] {
        memory.resize(KawPowCache::lightCacheSize(0));
        uint8_t seed[32];
        ethash::seedHash(0, seed);
        ethash::buildLightCache(memory.data(), memory.size(), seed);
        view.data      = memory.data();
        view.size      = memory.size();
        // The cache is read as 64-byte items, so itemCount is the byte size divided by 64.
        view.itemCount = static_cast<uint32_t>(memory.size() / 64);
        // Fills the reciprocal, increment and shift that KawPowCache keeps for itemCount, once, so
        // later reads need not derive them again.
        KawPowCache::calculateFastModData(view.itemCount, view.reciprocal, view.increment, view.shift);
    });
    return view;
}


void DagItemsOneByOne(benchmark::State &state)
{
    const LightCacheView &cache = epochZero();
    uint8_t out[256];
    uint32_t index = 0;
    for (auto _ : state) {
        // Four separate calls on consecutive indexes fill the same 256 bytes as one
        // calculateDagItems4 call, making the two benchmarks' per-item rates comparable.
        for (uint32_t n = 0; n < 4; ++n) {
            ethash::calculateDagItem(out + n * 64, index + n, 512, cache);
        }
        index += 4;
        benchmark::DoNotOptimize(out);
    }
    // Four items per iteration: 1000 iterations report 4000 items.
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(DagItemsOneByOne);


void DagItemsFourTogether(benchmark::State &state)
{
    const LightCacheView &cache = epochZero();
    uint8_t out[256];
    uint32_t index = 0;
    for (auto _ : state) {
        ethash::calculateDagItems4(out, index, 512, cache);
        index += 4;
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(DagItemsFourTogether);


void LightCacheEpochZero(benchmark::State &state)
{
    std::vector<uint8_t> memory(KawPowCache::lightCacheSize(0));
    uint8_t seed[32] = {};
    for (auto _ : state) {
        ethash::buildLightCache(memory.data(), memory.size(), seed);
        benchmark::DoNotOptimize(memory.data());
    }
}
// Each iteration rebuilds the whole cache, so the run is pinned to exactly two iterations.
BENCHMARK(LightCacheEpochZero)->Unit(benchmark::kMillisecond)->Iterations(2);


void KawPowHashOneNonce(benchmark::State &state)
{
    // Held for the whole benchmark so that nothing else using KawPowCache::instance can re-init it
    // while the hashes are timed.
    std::lock_guard<std::mutex> lock(KawPowCache::mutex);
    KawPowCache::instance.init(0);

    const uint8_t header[32] = {};
    uint8_t output[32];
    uint8_t mix[32];
    uint64_t nonce = 0;
    for (auto _ : state) {
        // The nonce advances on each call, so no two iterations hash the same input.
        KawPowHash::calculate(KawPowCache::instance, 0, header, nonce++, output, mix);
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(KawPowHashOneNonce)->Unit(benchmark::kMillisecond);

} // namespace
