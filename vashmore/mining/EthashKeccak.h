#pragma once
// Keccak-f[1600] and the Keccak-256 / Keccak-512 hashes that Ethash uses, with the
// padding of the original Keccak submission (0x01 after the data, 0x80 in the last
// byte of the block), not the SHA-3 padding.

#include <cstddef>
#include <cstdint>

// Hash values, viewable as bytes or little-endian words.
union ethash_hash256
{
    uint64_t word64s[4];
    uint32_t word32s[8];
    uint8_t bytes[32];
};

union ethash_hash512
{
    uint64_t word64s[8];
    uint32_t word32s[16];
    uint8_t bytes[64];
};

union ethash_hash1024
{
    ethash_hash512 hash512s[2];
    uint64_t word64s[16];
    uint32_t word32s[32];
    uint8_t bytes[128];
};

// The permutation, 24 rounds, over 25 lanes (lane x + 5y); unrolled.
void ethash_keccakf1600(uint64_t state[25]);

namespace ethash
{
// The same permutation in its plain table-driven form.
void keccakf1600_reference(uint64_t state[25]);
}

ethash_hash256 ethash_keccak256(const uint8_t* data, size_t size);
ethash_hash512 ethash_keccak512(const uint8_t* data, size_t size);
ethash_hash256 ethash_keccak256_32(const uint8_t data[32]);
ethash_hash512 ethash_keccak512_64(const uint8_t data[64]);
