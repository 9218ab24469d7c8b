#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <openssl/evp.h>

#include "corvex/runtime/Keccak.h"

// SHA3-256 and pre-standard Keccak-256 of ours against OpenSSL's SHA3-256 (the same rate and
// permutation count: only the padding differs) on a share-sized, a page-sized and a large input.
// OpenSSL keeps one context, as a caller that hashes repeatedly would.

namespace {

void Sha3_256_Ours(benchmark::State &state)
{
    std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[32];
    for (auto _ : state) {
        corvex::sha3Digest(256, 0, input.data(), input.size(), out, sizeof(out));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Keccak256_Ours(benchmark::State &state)
{
    std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[32];
    for (auto _ : state) {
        corvex::keccakHash(input.data(), static_cast<int>(input.size()), out, 32);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Sha3_256_OpenSSL(benchmark::State &state)
{
    std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[32];
    unsigned n       = 0;
    const EVP_MD *md = EVP_sha3_256();
    EVP_MD_CTX *ctx  = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, input.data(), input.size());
        EVP_DigestFinal_ex(ctx, out, &n);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(Sha3_256_Ours)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(Keccak256_Ours)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(Sha3_256_OpenSSL)->Arg(64)->Arg(4096)->Arg(65536);
