// Speed of the RandomX primitives against independent implementations:
// Argon2d on the cache shape (256 MiB, 3 passes, 1 lane, memory allocated and touched in advance)
// against libargon2, BLAKE2b-512 against OpenSSL, and the 2 MiB scratchpad fill and fused
// hash-and-fill in hardware and software forms. Run with repetitions and random interleaving
// (scripts/bench.sh does) so that the pairs see the same machine load.

#include "corvex/randomx/aes_hash.h"
#include "corvex/randomx/argon2.h"
#include "corvex/randomx/blake2.h"

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// 262144 KiB, that is 256 MiB, given to Argon2 as m_cost.
constexpr uint32_t CacheKiB = 262144;
// pwdlen 12 and saltlen 8 below leave out each literal's terminating zero.
uint8_t key[]               = "test key 000";
uint8_t salt[]              = "RandomX\x03";

void Argon2dCache_Ours(benchmark::State &state)
{
    // Value-initialising the vector writes every page before timing, so page faults stay outside
    // the loop.
    std::vector<uint8_t> memory(size_t(CacheKiB) * 1024, 0);
    for (auto _ : state) {
        argon2::Argon2_Context c = {};
        c.pwd = key, c.pwdlen = 12, c.salt = salt, c.saltlen = 8;
        c.t_cost = 3, c.m_cost = CacheKiB, c.lanes = 1, c.threads = 1, c.version = 0x13;
        // Works in the caller's buffer, whose size matches m_cost in bytes.
        const int rc = argon2::argon2_ctx_mem(&c, argon2::Argon2_d, memory.data(), memory.size());
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(memory.data());
    }
}
// One pass is costly enough that a single iteration is taken.
BENCHMARK(Argon2dCache_Ours)->Unit(benchmark::kMillisecond)->Iterations(1);

// allocateReference hands libargon2 this pre-touched buffer instead of fresh memory, and
// freeReference leaves it to the vector that owns it.
uint8_t *referenceMemory = nullptr;
int allocateReference(uint8_t **memory, size_t) { *memory = referenceMemory; return 0; }
void freeReference(uint8_t *, size_t) {}

void Argon2dCache_Libargon2(benchmark::State &state)
{
    std::vector<uint8_t> memory(size_t(CacheKiB) * 1024, 0);
    // Must be set before argon2_ctx calls the allocate callback.
    referenceMemory = memory.data();
    uint8_t out[32];
    for (auto _ : state) {
        argon2_context c = {};
        // c.out points at a 32-byte buffer with outlen set to match, since libargon2 writes its
        // tag there.
        c.out = out, c.outlen = 32, c.pwd = key, c.pwdlen = 12, c.salt = salt, c.saltlen = 8;
        c.t_cost = 3, c.m_cost = CacheKiB, c.lanes = 1, c.threads = 1, c.version = ARGON2_VERSION_13;
        c.allocate_cbk = allocateReference, c.free_cbk = freeReference;
        const int rc = argon2_ctx(&c, Argon2_d);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(Argon2dCache_Libargon2)->Unit(benchmark::kMillisecond)->Iterations(1);

void Blake2b512_Ours(benchmark::State &state)
{
    std::vector<uint8_t> in(size_t(state.range(0)), 0x5A);
    uint8_t out[64];
    for (auto _ : state) {
        // 64-byte output, as passed in the second argument.
        randomx::blake2b(out, 64, in.data(), in.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(Blake2b512_Ours)->Arg(64)->Arg(256)->Arg(65536);

void Blake2b512_OpenSSL(benchmark::State &state)
{
    std::vector<uint8_t> in(size_t(state.range(0)), 0x5A);
    uint8_t out[64];
    unsigned len     = 0;
    const EVP_MD *md = EVP_blake2b512();
    // One context for all calls, as a caller that hashes repeatedly would keep it.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Init, update and final on the kept context each iteration, so the timing covers one full
    // digest of in.
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), in.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(Blake2b512_OpenSSL)->Arg(64)->Arg(256)->Arg(65536);

// 2 MiB, the size of one scratchpad.
constexpr size_t Scratchpad = 2097152;

template<int softAes>
void FillScratchpad(benchmark::State &state)
{
    std::vector<uint8_t> pad(Scratchpad);
    // 64 bytes of fill state aligned to 64; only its first three bytes are nonzero.
    alignas(64) uint8_t fillState[64] = {1, 2, 3};
    for (auto _ : state) {
        // softAes 0 takes the hardware form and 1 the software form; the pad is refilled whole
        // each iteration.
        randomx::fillAes1Rx4<softAes>(fillState, pad.size(), pad.data());
        benchmark::DoNotOptimize(pad.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Scratchpad));
}
BENCHMARK_TEMPLATE(FillScratchpad, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(FillScratchpad, 1)->Unit(benchmark::kMicrosecond);

void HashAndFillScratchpad(benchmark::State &state, randomx::HashAndFillFn fn)
{
    // The pad is pre-filled with 7 so the hash half reads defined bytes from the first iteration
    // on.
    std::vector<uint8_t> pad(Scratchpad, 7);
    alignas(64) uint8_t fillState[64] = {1, 2, 3};
    alignas(64) uint8_t hash[64];
    for (auto _ : state) {
        // fn hashes the pad into hash and refills it from fillState in the same call.
        fn(pad.data(), pad.size(), hash, fillState);
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Scratchpad));
}
// Each registration names the template pair it measures, one hardware and four software forms.
BENCHMARK_CAPTURE(HashAndFillScratchpad, hw_0_2, randomx::hashAndFillAes1Rx4<0, 2>)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HashAndFillScratchpad, soft_1_1, randomx::hashAndFillAes1Rx4<1, 1>)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HashAndFillScratchpad, soft_2_1, randomx::hashAndFillAes1Rx4<2, 1>)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HashAndFillScratchpad, soft_2_2, randomx::hashAndFillAes1Rx4<2, 2>)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HashAndFillScratchpad, soft_2_4, randomx::hashAndFillAes1Rx4<2, 4>)->Unit(benchmark::kMicrosecond);

} // namespace
