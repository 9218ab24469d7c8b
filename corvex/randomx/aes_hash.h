#pragma once
// The RandomX AES functions over 4-lane (64-byte) states: AesHash1R, AesGenerator1R,
// AesGenerator4R (keys from currentConfig) and the fused hash-and-fill of a scratchpad.
// Template argument softAes: 0 hardware rounds (AES-NI or the ARMv8 AES instructions; check
// hasHardwareAes first), 1 software rounds with byte extraction through memory, 2 software rounds
// with extraction by shifts.
// Sizes are multiples of 64 bytes. All functions are re-entrant.

#include <cstddef>
#include <cstdint>

namespace randomx {

// Program mask applied to every 64-bit word of AesGenerator4R output after the first 128 bytes.
constexpr uint64_t ProgramMask = 0xFFFFFFFFFF0707FFULL;

// Prefetch distance of the fused hash-and-fill.
constexpr size_t PrefetchDistance = 7168;

// AesHash1R of size bytes into the 64-byte hash.
template<int softAes>
void hashAes1Rx4(const void *input, size_t inputSize, void *hash);

// AesGenerator1R: fills the buffer from the 64-byte state and writes the advanced state back.
template<int softAes>
void fillAes1Rx4(void *state, size_t outputSize, void *buffer);

// AesGenerator4R with the current variant's keys; the state is left unchanged.
template<int softAes>
void fillAes4Rx4(void *state, size_t outputSize, void *buffer);

// AesHash1R of the scratchpad into hash while it is overwritten with the AesGenerator1R stream of
// fillState; the advanced fillState is written back. unroll = 64-byte blocks per loop step.
template<int softAes, int unroll>
void hashAndFillAes1Rx4(void *scratchpad, size_t scratchpadSize, void *hash, void *fillState);

template<> void hashAes1Rx4<0>(const void *, size_t, void *);
template<> void hashAes1Rx4<1>(const void *, size_t, void *);
template<> void fillAes1Rx4<0>(void *, size_t, void *);
template<> void fillAes1Rx4<1>(void *, size_t, void *);
template<> void fillAes4Rx4<0>(void *, size_t, void *);
template<> void fillAes4Rx4<1>(void *, size_t, void *);
template<> void hashAndFillAes1Rx4<0, 2>(void *, size_t, void *, void *);
template<> void hashAndFillAes1Rx4<1, 1>(void *, size_t, void *, void *);
template<> void hashAndFillAes1Rx4<2, 1>(void *, size_t, void *, void *);
template<> void hashAndFillAes1Rx4<2, 2>(void *, size_t, void *, void *);
template<> void hashAndFillAes1Rx4<2, 4>(void *, size_t, void *, void *);

using HashAndFillFn = void (*)(void *scratchpad, size_t scratchpadSize, void *hash, void *fillState);

// The software hash-and-fill variants the timing chooses from, in order <1,1>, <2,1>, <2,2>, <2,4>.
extern const HashAndFillFn softAesHashAndFillImpls[4];

// The software hash-and-fill the software-AES VMs call; starts as <1,1>.
extern HashAndFillFn softAesHashAndFill;

// Times the four software variants with the given number of threads (three passes of 100 ms
// each) and keeps the fastest in softAesHashAndFill. Blocks the caller about 1.2 s.
void selectSoftAesImpl(uint32_t threadCount);

// True when the processor has the AES round instructions.
bool hasHardwareAes();

} // namespace randomx
