// RandomX hashing speed: light and full mode hashes per thread, dataset initialisation on all
// cores, dataset items, and the interpreter alone (a full VM whose dataset reads return one fixed
// line, so the VM instructions dominate; run it under valgrind --tool=callgrind for host
// instructions per VM instruction). Full mode also reports the resident memory of the process
// against what it must hold: dataset, cache and one 2 MiB scratchpad per thread.

#include "corvex/randomx/dataset.h"
#include "corvex/randomx/randomx.h"
#include "corvex/randomx/variant_config.h"
#include "corvex/randomx/vm.h"
#include "corvex/randomx/vm_interpreted.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace randomx;

namespace {

uint8_t *mapZeroed(size_t size, bool hugePages)
{
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    if (hugePages) {
        madvise(p, size, MADV_HUGEPAGE);
    }
    return static_cast<uint8_t *>(p);
}

struct Shared
{
    Cache *cache      = nullptr;
    Dataset *realData = nullptr;
};

Shared &shared()
{
    static Shared s;
    static std::once_flag once;
    std::call_once(once, [] { selectConfig(corvex::Algorithm::RX_0); });
    return s;
}

Cache *cache()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Shared &s              = shared();
        s.cache                = createCache(0, mapZeroed(kCacheSize, true));
        const uint8_t seed[32] = {};
        initCache(s.cache, seed, sizeof(seed));
    });
    return shared().cache;
}

Dataset *datasetMemory()
{
    static std::once_flag once;
    std::call_once(once, [] { shared().realData = createDataset(mapZeroed(kDatasetSize, true)); });
    return shared().realData;
}

Dataset *realDataset()
{
    static std::once_flag once;
    std::call_once(once, [] { initDatasetParallel(datasetMemory(), cache(), 0); });
    return shared().realData;
}

// Resident bytes of this process, 0 when unknown.
double residentBytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE *statm = fopen("/proc/self/statm", "r")) {
        if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// Pipelined hashing of a 112-byte blob with consecutive nonces, as a mining thread does.
void hashLoop(benchmark::State &state, uint32_t flags, Dataset *dataset)
{
    shared();
    std::vector<uint8_t> scratchpad(currentConfig.scratchpadL3);
    Vm *vm = createVm(flags, dataset == nullptr ? cache() : nullptr, dataset, scratchpad.data(), 0);
    uint8_t blob[112] = {};
    alignas(16) uint64_t temp[8];
    uint8_t hash[32];
    uint32_t nonce = uint32_t(state.thread_index()) << 24;
    calculateHashFirst(vm, temp, blob, sizeof(blob));
    for (auto _ : state) {
        ++nonce;
        memcpy(blob + 39, &nonce, 4);
        calculateHashNext(vm, temp, blob, sizeof(blob), hash);
        benchmark::DoNotOptimize(hash);
    }
    // Every thread has left the timed loop and still holds its scratchpad.
    if (dataset != nullptr && state.thread_index() == 0) {
        const double mib           = 1024.0 * 1024.0;
        state.counters["rss_MiB"]  = residentBytes() / mib;
        state.counters["need_MiB"] =
            (double(kDatasetSize) + double(kCacheSize) + double(state.threads()) * currentConfig.scratchpadL3) / mib;
    }
    state.SetItemsProcessed(state.iterations());
    // Per hash, whatever the thread count (counters are summed over threads otherwise).
    state.counters["vm_instructions_per_hash"] = benchmark::Counter(
        double(currentConfig.programCount) * currentConfig.programIterations * currentConfig.programSize,
        benchmark::Counter::kAvgThreads);
    destroyVm(vm);
}

void BM_HashLight(benchmark::State &state)
{
    hashLoop(state, kFlagHardAes, nullptr);
}
BENCHMARK(BM_HashLight)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_HashLightSoftAes(benchmark::State &state)
{
    hashLoop(state, 0, nullptr);
}
BENCHMARK(BM_HashLightSoftAes)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// A full VM whose dataset is one 64-byte line: no memory traffic, only the interpreter.
class InterpreterOnlyVm : public InterpretedVm<0>
{
public:
    void datasetRead(uint64_t, uint64_t (&r)[8]) override
    {
        for (int i = 0; i < 8; ++i) {
            r[i] ^= line[i];
        }
    }
    void datasetPrefetch(uint64_t) override {}
    uint64_t line[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};

void BM_Interpreter(benchmark::State &state)
{
    shared();
    std::vector<uint8_t> scratchpad(currentConfig.scratchpadL3);
    uint8_t dummy[64] = {};
    Dataset *dataset = createDataset(dummy);
    InterpreterOnlyVm vm;
    vm.setDataset(dataset);
    vm.setScratchpad(scratchpad.data());
    uint8_t blob[112] = {};
    alignas(16) uint64_t temp[8];
    uint8_t hash[32];
    uint32_t nonce = 0;
    calculateHashFirst(&vm, temp, blob, sizeof(blob));
    for (auto _ : state) {
        ++nonce;
        memcpy(blob + 39, &nonce, 4);
        calculateHashNext(&vm, temp, blob, sizeof(blob), hash);
        benchmark::DoNotOptimize(hash);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["vm_instructions_per_hash"] =
        double(currentConfig.programCount) * currentConfig.programIterations * currentConfig.programSize;
    releaseDataset(dataset);
}
BENCHMARK(BM_Interpreter)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
// Fixed hash counts for callgrind: the difference of the two runs' instruction counts over four
// hashes' VM instructions is host instructions per VM instruction over whole hashes.
BENCHMARK(BM_Interpreter)->Name("InterpreterHashes")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Interpreter)->Name("InterpreterHashes")->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_DatasetItem(benchmark::State &state)
{
    Cache *c = cache();
    uint8_t out[64];
    uint64_t item = 0;
    for (auto _ : state) {
        computeDatasetItem(c, out, item++);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DatasetItem)->Unit(benchmark::kMicrosecond);

// Every iteration initialises the whole dataset again (the memory is mapped once).
void BM_DatasetInitAllCores(benchmark::State &state)
{
    Dataset *dataset = datasetMemory();
    Cache *c         = cache();
    for (auto _ : state) {
        initDatasetParallel(dataset, c, 0);
        benchmark::ClobberMemory();
    }
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_DatasetInitAllCores)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void BM_HashFull(benchmark::State &state)
{
    hashLoop(state, kFlagHardAes | kFlagFullMem, realDataset());
}
BENCHMARK(BM_HashFull)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_HashFull)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime()->ThreadPerCpu();

} // namespace
