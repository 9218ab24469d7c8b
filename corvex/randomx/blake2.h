#pragma once
// BLAKE2b (RFC 7693) for the RandomX core, and the variable-length hash H'.
// Every operation returns 0 on success and -1 on a rejected argument; none allocates.
// A state whose initialisation failed is invalidated: later updates and finals return -1.

#include <cstddef>
#include <cstdint>

namespace randomx {

constexpr size_t BLAKE2B_BLOCKBYTES = 128;
constexpr size_t BLAKE2B_OUTBYTES   = 64;
constexpr size_t BLAKE2B_KEYBYTES   = 64;

struct Blake2bState
{
    uint64_t h[8];
    uint64_t t[2];          // byte counter, low word first
    uint64_t f[2];          // finalisation flags
    uint8_t buf[BLAKE2B_BLOCKBYTES];
    uint32_t buflen;
    uint32_t outlen;
    uint8_t lastNode;
};

// The 64-byte parameter block; byte 0 is the digest length.
struct Blake2bParam
{
    uint8_t bytes[64];
};

int blake2b_init(Blake2bState *state, size_t outlen);
int blake2b_init_key(Blake2bState *state, size_t outlen, const void *key, size_t keylen);
int blake2b_init_param(Blake2bState *state, const Blake2bParam *param);
int blake2b_update(Blake2bState *state, const void *in, size_t inlen);
int blake2b_final(Blake2bState *state, void *out, size_t outlen);

// One-shot unkeyed hash; out and in may be the same buffer.
int blake2b(void *out, size_t outlen, const void *in, size_t inlen);

// H' of Argon2: any output length from 1 to 2^32 - 1 bytes.
int blake2b_long(void *out, size_t outlen, const void *in, size_t inlen);

// The compression function F over one 128-byte block.
void blake2b_compress(Blake2bState *state, const uint8_t *block);

using Blake2bCompressFn = void (*)(Blake2bState *, const uint8_t *);
using Blake2bHashFn     = int (*)(void *, size_t, const void *, size_t);

// Selected forms; the portable ones above, set at load time.
extern Blake2bCompressFn blake2bCompressImpl;
extern Blake2bHashFn blake2bHashImpl;

} // namespace randomx
