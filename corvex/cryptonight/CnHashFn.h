#pragma once
// The entry type of every CryptoNight and Argon2 hash, and the per-flavour entry points that the
// registry and the tests reach through plain functions.

#include <cstddef>
#include <cstdint>

#include "corvex/cryptonight/CnCtx.h"

namespace corvex {

// A function for N lanes hashes, for lane i, size bytes at input + i * size with ctx[i] and writes
// 32 bytes at output + 32 * i. Only cn/r reads height.
using CnHashFn = void (*)(const uint8_t *input, size_t size, uint8_t *output, cryptonight_ctx **ctx, uint64_t height);

// Hardware (AES-NI) flavour; call only when cnaes::hasHardwareAes().
namespace cnhw {
// The hash of a CryptoNight id for 1 to 5 lanes; null for other ids or lane counts.
CnHashFn hashFn(uint32_t id, int lanes);
// Explode and implode of the id's scratchpad; false (nothing done) for an unknown id.
bool explode(uint32_t id, const uint8_t *state, uint8_t *pad);
bool implode(uint32_t id, const uint8_t *pad, uint8_t *state);
} // namespace cnhw

// Software (table) flavour, same interface.
namespace cnsoft {
CnHashFn hashFn(uint32_t id, int lanes);
bool explode(uint32_t id, const uint8_t *state, uint8_t *pad);
bool implode(uint32_t id, const uint8_t *pad, uint8_t *state);
} // namespace cnsoft

} // namespace corvex
