#pragma once
// The Argon2 library's own BLAKE2b (RFC 7693) and H' (RFC 9106 section 3.3): only what the
// pre-hash, the first blocks and the tag need. Unkeyed, streaming, no allocation.

#include <cstddef>
#include <cstdint>

namespace argon2 {
namespace blake2 {

struct State
{
    uint64_t h[8];
    uint64_t t[2];
    uint64_t f[2];
    uint8_t buf[128];
    uint32_t buflen;
    uint32_t outlen;
};

// outlen 1..64; -1 otherwise (the state then refuses updates).
int init(State *state, size_t outlen);
int update(State *state, const void *in, size_t inlen);
int final(State *state, void *out, size_t outlen);

// H': outlen 1..2^32-1 bytes of output.
int hashLong(void *out, size_t outlen, const void *in, size_t inlen);

} // namespace blake2
} // namespace argon2
