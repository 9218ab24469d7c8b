// Software instances of the AES functions and the timing that picks the fastest fused form.

#include "corvex/randomx/aes_hash.h"
#include "corvex/randomx/soft_aes.h"

#include "corvex/randomx/aes_hash_impl.h"
#include "corvex/runtime/SteadyClock.h"

#include <thread>
#include <vector>

namespace randomx {

namespace {

// Adapts soft_aesenc and soft_aesdec of one form to the enc/dec interface the shared bodies
// expect.
template<int form>
struct SoftAes
{
    static AesBlock enc(AesBlock state, AesBlock key) { return soft_aesenc<form>(state, key); }
    static AesBlock dec(AesBlock state, AesBlock key) { return soft_aesdec<form>(state, key); }
};

} // namespace

// The kind-1 instances all use form 1; only the fused routine below is offered in several forms
// for timing.
template<>
void hashAes1Rx4<1>(const void *input, size_t inputSize, void *hash)
{
    hashAes1Rx4Body<SoftAes<1>>(input, inputSize, hash);
}

template<>
void fillAes1Rx4<1>(void *state, size_t outputSize, void *buffer)
{
    fillAes1Rx4Body<SoftAes<1>>(state, outputSize, buffer);
}

template<>
void fillAes4Rx4<1>(void *state, size_t outputSize, void *buffer)
{
    fillAes4Rx4Body<SoftAes<1>>(state, outputSize, buffer);
}

template<>
void hashAndFillAes1Rx4<1, 1>(void *scratchpad, size_t scratchpadSize, void *hash, void *fillState)
{
    hashAndFillAes1Rx4Body<SoftAes<1>, 1>(scratchpad, scratchpadSize, hash, fillState);
}

template<>
void hashAndFillAes1Rx4<2, 1>(void *scratchpad, size_t scratchpadSize, void *hash, void *fillState)
{
    hashAndFillAes1Rx4Body<SoftAes<2>, 1>(scratchpad, scratchpadSize, hash, fillState);
}

template<>
void hashAndFillAes1Rx4<2, 2>(void *scratchpad, size_t scratchpadSize, void *hash, void *fillState)
{
    hashAndFillAes1Rx4Body<SoftAes<2>, 2>(scratchpad, scratchpadSize, hash, fillState);
}

template<>
void hashAndFillAes1Rx4<2, 4>(void *scratchpad, size_t scratchpadSize, void *hash, void *fillState)
{
    hashAndFillAes1Rx4Body<SoftAes<2>, 4>(scratchpad, scratchpadSize, hash, fillState);
}

// The order here defines the variant index that selectSoftAesImpl stores in chosen; index 0 is
// also the initial default.
const HashAndFillFn softAesHashAndFillImpls[4] = {
    hashAndFillAes1Rx4<1, 1>,
    hashAndFillAes1Rx4<2, 1>,
    hashAndFillAes1Rx4<2, 2>,
    hashAndFillAes1Rx4<2, 4>,
};

HashAndFillFn softAesHashAndFill = hashAndFillAes1Rx4<1, 1>;

// Times each of the four fused variants three times, for 12 runs in all. Each run spawns
// threadCount threads that call the variant on a 10240-byte buffer until about 100 ms have passed
// since start. Speed is total calls per second, so 2000 calls in 105 ms gives about 19048. The
// single fastest run wins, and with a strict > a tie keeps the earlier index. If threadCount is 0
// every speed is 0, so variant 0 stays.
void selectSoftAesImpl(uint32_t threadCount)
{
    constexpr size_t bufferSize = 10240;
    constexpr double runMs      = 100.0;

    double bestSpeed = 0.0;
    size_t chosen    = 0;

    for (int pass = 0; pass < 3; ++pass) {
        for (size_t variant = 0; variant < 4; ++variant) {
            const HashAndFillFn fn = softAesHashAndFillImpls[variant];
            const double start     = corvex::SteadyClock::milliseconds();
            std::vector<uint32_t> counts(threadCount, 0);
            std::vector<std::thread> threads;
            threads.reserve(threadCount);
            for (uint32_t t = 0; t < threadCount; ++t) {
                // Each thread zeroes its own buffer, hash and state on its own stack. The do-while
                // makes at least one call even if the time has already run out.
                threads.emplace_back([fn, start, &counts, t] {
                    alignas(64) uint8_t buffer[bufferSize] = {};
                    alignas(64) uint8_t hash[64]           = {};
                    alignas(64) uint8_t state[64]          = {};
                    uint32_t count                         = 0;
                    do {
                        fn(buffer, bufferSize, hash, state);
                        ++count;
                    } while (corvex::SteadyClock::milliseconds() - start < runMs);
                    // Each thread writes only its own slot, and join happens before the slot is
                    // read, so the sum sees every final count.
                    counts[t] = count;
                });
            }
            uint64_t sum = 0;
            for (uint32_t t = 0; t < threadCount; ++t) {
                threads[t].join();
                sum += counts[t];
            }

            const double elapsed = corvex::SteadyClock::milliseconds() - start;
            // elapsed includes thread start-up and joining, so it can be somewhat over runMs.
            const double speed   = elapsed > 0.0 ? double(sum) * 1000.0 / elapsed : 0.0;
            if (speed > bestSpeed) {
                bestSpeed = speed;
                chosen    = variant;
            }
        }
    }
    // Publishes the winning variant into the global that callers of the fused soft form use.
    softAesHashAndFill = softAesHashAndFillImpls[chosen];
}

} // namespace randomx
