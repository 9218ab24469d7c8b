// One-shot 512-bit digests of a 64-byte buffer (the size GhostRider's core hashes
// work on after the first one of a round) and of an 80-byte block header.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "corvex/hashes/blake.h"
#include "corvex/hashes/bmw.h"
#include "corvex/hashes/cubehash.h"
#include "corvex/hashes/echo.h"
#include "corvex/hashes/fugue.h"
#include "corvex/hashes/groestl.h"
#include "corvex/hashes/jh.h"

using namespace hashes;

namespace {

// Each iteration builds a fresh context, hashes len bytes of buf and closes the digest back into
// buf, so every iteration hashes the previous output.
template <typename Context, void (*Init)(Context*), void (*Update)(Context*, const void*, size_t),
          void (*Close)(Context*, void*)>
void oneShot(benchmark::State& state)
{
    // len comes from Arg and must not exceed the 80-byte buffer.
    const size_t len = size_t(state.range(0));
    uint8_t buf[80] = {1, 2, 3};
    for (auto _ : state) {
        Context ctx;
        Init(&ctx);
        Update(&ctx, buf, len);
        // The 512-bit digest covers only the first 64 bytes; with len 80, bytes 64 to 79 keep
        // their starting values.
        Close(&ctx, buf);
        benchmark::DoNotOptimize(buf);
    }
    // Bytes count len per iteration, so the 64- and 80-byte runs report comparable rates.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}

} // namespace

BENCHMARK(oneShot<BlakeBigContext, blake512Init, blake512Update, blake512Close>)->Name("blake512")->Arg(64)->Arg(80);
BENCHMARK(oneShot<BmwBigContext, bmw512Init, bmw512Update, bmw512Close>)->Name("bmw512")->Arg(64)->Arg(80);
BENCHMARK(oneShot<CubehashContext, cubehash512Init, cubehash512Update, cubehash512Close>)->Name("cubehash512")->Arg(64)->Arg(80);
BENCHMARK(oneShot<EchoBigContext, echo512Init, echo512Update, echo512Close>)->Name("echo512")->Arg(64)->Arg(80);
BENCHMARK(oneShot<FugueContext, fugue512Init, fugue512Update, fugue512Close>)->Name("fugue512")->Arg(64)->Arg(80);
BENCHMARK(oneShot<GroestlBigContext, groestl512Init, groestl512Update, groestl512Close>)->Name("groestl512")->Arg(64)->Arg(80);
BENCHMARK(oneShot<JhContext, jh512Init, jh512Update, jh512Close>)->Name("jh512")->Arg(64)->Arg(80);
