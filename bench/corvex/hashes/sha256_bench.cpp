// SHA-256 and double SHA-256 of ours (the form picked for this processor, and the plain form)
// against OpenSSL's, which keeps one context as a caller that hashes repeatedly would.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "corvex/hashes/sha256.h"
#include "corvex/hashes/sha256_block.h"

namespace {

// Our one-shot SHA-256 over range(0) bytes of 0x5a, at the sizes registered below.
void Sha256_Ours(benchmark::State &state)
{
    std::vector<uint8_t> input(size_t(state.range(0)), 0x5a);
    uint8_t out[32];
    for (auto _ : state) {
        hashes::sha256(out, input.data(), input.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Sha256_OursPlain(benchmark::State &state)
{
    std::vector<uint8_t> input(size_t(state.range(0)), 0x5a);
    for (auto _ : state) {
        uint32_t val[8] = {};
        // Only the compression over size / 64 whole blocks, with no padding or final block:
        // Arg(4096) gives 64 blocks. val starts at zero each iteration.
        hashes::sha256_detail::compressPlain(val, input.data(), input.size() / 64);
        benchmark::DoNotOptimize(val);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Sha256_OpenSSL(benchmark::State &state)
{
    std::vector<uint8_t> input(size_t(state.range(0)), 0x5a);
    uint8_t out[32];
    unsigned n      = 0;
    // One context made before the loop and reset by EVP_DigestInit_ex each iteration, so no
    // allocation is timed.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, input.data(), input.size());
        EVP_DigestFinal_ex(ctx, out, &n);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The merkle step: 64 bytes hashed twice.
void Sha256d64_Ours(benchmark::State &state)
{
    uint8_t buf[64] = {1, 2, 3};
    for (auto _ : state) {
        // Output and input share buf, so each iteration hashes the previous digest with the second
        // half of buf unchanged.
        hashes::sha256d(buf, buf, 64);
        benchmark::DoNotOptimize(buf);
    }
}

void Sha256d64_OpenSSL(benchmark::State &state)
{
    uint8_t buf[64] = {1, 2, 3};
    unsigned n      = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, buf, 64);
        EVP_DigestFinal_ex(ctx, buf, &n);
        // The second pass hashes only the 32-byte first digest, which makes the pair one double
        // SHA-256.
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, buf, 32);
        EVP_DigestFinal_ex(ctx, buf, &n);
        benchmark::DoNotOptimize(buf);
    }
    EVP_MD_CTX_free(ctx);
}

} // namespace

// Sizes run from one block (64) to 1024 blocks (65536).
BENCHMARK(Sha256_Ours)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(Sha256_OursPlain)->Arg(4096);
BENCHMARK(Sha256_OpenSSL)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(Sha256d64_Ours);
BENCHMARK(Sha256d64_OpenSSL);
