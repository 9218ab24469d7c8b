// One-shot 512-bit digests of a 64-byte buffer, the size GhostRider's core
// hashes work on after the first one of a round.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "corvex/hashes/keccak.h"
#include "corvex/hashes/luffa.h"
#include "corvex/hashes/sha256.h"
#include "corvex/hashes/shabal.h"
#include "corvex/hashes/shavite.h"
#include "corvex/hashes/simd.h"
#include "corvex/hashes/skein.h"
#include "corvex/hashes/whirlpool.h"

using namespace hashes;

namespace {

// Hashes the whole 64-byte buffer and closes the 512-bit digest over it, so each iteration hashes
// exactly the previous digest.
template <typename Context, void (*Init)(Context *), void (*Update)(Context *, const void *, size_t),
          void (*Close)(Context *, void *)>
void oneShot(benchmark::State &state)
{
    uint8_t buf[64] = {1, 2, 3};
    for (auto _ : state) {
        Context ctx;
        Init(&ctx);
        Update(&ctx, buf, sizeof(buf));
        Close(&ctx, buf);
        benchmark::DoNotOptimize(buf);
    }
    // 64 bytes per iteration: 1000 iterations report 64000 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * 64);
}

// Double SHA-256 of 64 bytes in place, set beside the 512-bit hashes at the same size.
void sha256dOf64(benchmark::State &state)
{
    uint8_t buf[64] = {1, 2, 3};
    for (auto _ : state) {
        // The 32-byte digest overwrites only the first half of buf; the second half keeps its
        // starting bytes.
        sha256d(buf, buf, 64);
        benchmark::DoNotOptimize(buf);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64);
}

} // namespace

BENCHMARK(oneShot<KeccakContext, keccak512Init, keccak512Update, keccak512Close>)->Name("keccak512");
BENCHMARK(oneShot<Luffa512Context, luffa512Init, luffa512Update, luffa512Close>)->Name("luffa512");
BENCHMARK(oneShot<ShabalContext, shabal512Init, shabal512Update, shabal512Close>)->Name("shabal512");
BENCHMARK(oneShot<ShaviteBigContext, shavite512Init, shavite512Update, shavite512Close>)->Name("shavite512");
BENCHMARK(oneShot<SimdBigContext, simd512Init, simd512Update, simd512Close>)->Name("simd512");
BENCHMARK(oneShot<SkeinBigContext, skein512Init, skein512Update, skein512Close>)->Name("skein512");
BENCHMARK(oneShot<WhirlpoolContext, whirlpoolInit, whirlpoolUpdate, whirlpoolClose>)->Name("whirlpool");
BENCHMARK(sha256dOf64)->Name("sha256d");
