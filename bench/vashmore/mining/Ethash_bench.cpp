// Ethash on the CPU: the permutation in both forms, a dataset item, the light
// cache of a small epoch and a light-mode hash (the farm's solution check).

#include "vashmore/mining/Ethash.h"

#include <benchmark/benchmark.h>

#include <vector>

// The state starts as one set word followed by zeros, and each iteration permutes the previous
// result in place. Every call depends on the last one, and DoNotOptimize keeps the array live, so
// the loop cannot be folded away.
static void BM_KeccakF1600(benchmark::State& state)
{
    uint64_t s[25] = {1};
    for (auto _ : state)
    {
        ethash_keccakf1600(s);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_KeccakF1600);

// Starts from the same state as the benchmark above, so the two timings compare the same chain of
// permutations through the reference form.
static void BM_KeccakF1600Plain(benchmark::State& state)
{
    uint64_t s[25] = {1};
    for (auto _ : state)
    {
        ethash::keccakf1600_reference(s);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_KeccakF1600Plain);

// The vector is allocated once and all 2048 entries are rewritten every iteration, so only the
// cache build is timed and not the allocation.
static void BM_LightCache2048(benchmark::State& state)
{
    std::vector<ethash_hash512> cache(2048);
    for (auto _ : state)
    {
        ethash_build_light_cache(cache.data(), 2048, ethash_hash256{});
        benchmark::DoNotOptimize(cache.data());
    }
}
BENCHMARK(BM_LightCache2048)->Unit(benchmark::kMillisecond);

static void BM_EpochContext0(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Creating and destroying the context in the same iteration keeps memory flat. With the
        // run fixed at two iterations, the slow build is measured without repeating it many times.
        ethash_epoch_context* c = ethash_create_epoch_context(0);
        benchmark::DoNotOptimize(c);
        ethash_destroy_epoch_context(c);
    }
}
BENCHMARK(BM_EpochContext0)->Unit(benchmark::kMillisecond)->Iterations(2);

// The cache is built once before the timed loop. Each iteration then derives one item at the next
// index, so no two iterations ask for the same item.
static void BM_DatasetItem(benchmark::State& state)
{
    std::vector<ethash_hash512> cache(2048);
    ethash_build_light_cache(cache.data(), 2048, ethash_hash256{});
    uint32_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ethash::calculate_dataset_item_1024(cache.data(), 2048, i++));
}
BENCHMARK(BM_DatasetItem)->Unit(benchmark::kMicrosecond);

static void BM_HashLight(benchmark::State& state)
{
    // The global context is fetched before the loop, so its build is not timed. Each iteration
    // hashes the same header with the next nonce.
    ethash::epoch_context_ptr ctx = ethash::get_global_epoch_context(0);
    ethash_hash256 header = {};
    uint64_t nonce = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ethash::hash(*ctx, header, nonce++));
}
BENCHMARK(BM_HashLight)->Unit(benchmark::kMillisecond);
