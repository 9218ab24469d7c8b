#pragma once
// SHA-256 compression over whole 64-byte blocks, in a plain form and, on x86-64 processors with
// the SHA instructions, a fast form that gives the same chaining values. sha256.cpp picks one
// at run time; tests hold the fast form against the plain one.

#include <cstddef>
#include <cstdint>

namespace hashes {
namespace sha256_detail {

// K0..K63 of FIPS 180-4.
extern const uint32_t kRoundConstants[64];

// Compresses count consecutive 64-byte blocks into the chaining value val (H0..H7).
void compressPlain(uint32_t val[8], const uint8_t *blocks, size_t count);

// Same result as compressPlain. REQUIRES: hasShaInstructions().
void compressSha(uint32_t val[8], const uint8_t *blocks, size_t count);

// True when this processor has the SHA, SSSE3 and SSE4.1 instructions compressSha uses;
// always false on other architectures.
bool hasShaInstructions();

// The form sha256.cpp uses on this processor.
using CompressFn = void (*)(uint32_t val[8], const uint8_t *blocks, size_t count);
CompressFn selectedCompress();

} // namespace sha256_detail
} // namespace hashes
