#pragma once
// Per-lane working record of the CryptoNight and Argon2 hashes, and the pair of functions that make
// such records over a caller's hashing memory and free them.

#include <cstddef>
#include <cstdint>

namespace corvex {

// One lane: the 200-byte Keccak state of its input and its scratchpad (not owned).
// Every record is a heap allocation aligned to 4096 bytes.
struct cryptonight_ctx
{
    alignas(16) uint8_t state[200];
    uint8_t *memory;
};

class CnCtx
{
public:
    // For each lane i < count: allocate a record, point its memory at memory + i * size and store it
    // in ctx[i]. Pointers already in ctx are overwritten without being freed. The state is left unset.
    // Aborts the process when a record cannot be allocated (callers rely on every lane having one).
    static void create(cryptonight_ctx **ctx, uint8_t *memory, size_t size, size_t count);

    // Frees ctx[0 .. count-1] unless count is 0 or ctx[0] is null. The pointers stay in the array and
    // the scratchpad memory is not touched.
    static void release(cryptonight_ctx **ctx, size_t count);
};

} // namespace corvex
