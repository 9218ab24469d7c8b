#include "vashmore/mining/EthashKeccak.h"

#include <cstring>

namespace
{
const uint64_t roundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// Rotation offsets by lane x + 5y.
const unsigned rotations[25] = {0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14};

inline uint64_t rotl(uint64_t v, unsigned n)
{
    return n == 0 ? v : (v << n) | (v >> (64 - n));
}

inline uint64_t loadLane(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline void storeLane(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Absorbs the whole message with the Keccak padding and squeezes outSize bytes
// (outSize <= rate).
void keccak(const uint8_t* data, size_t size, size_t rate, uint8_t* out, size_t outSize)
{
    uint64_t state[25] = {};
    const size_t rateLanes = rate / 8;
    while (size >= rate)
    {
        for (size_t i = 0; i < rateLanes; ++i)
            state[i] ^= loadLane(data + 8 * i);
        ethash_keccakf1600(state);
        data += rate;
        size -= rate;
    }
    uint8_t block[200] = {};
    std::memcpy(block, data, size);
    block[size] ^= 0x01;
    block[rate - 1] ^= 0x80;
    for (size_t i = 0; i < rateLanes; ++i)
        state[i] ^= loadLane(block + 8 * i);
    ethash_keccakf1600(state);
    for (size_t i = 0; i < outSize / 8; ++i)
        storeLane(out + 8 * i, state[i]);
}
}  // namespace

void ethash_keccakf1600(uint64_t a[25])
{
    for (int round = 0; round < 24; ++round)
    {
        uint64_t c[5], b[25];
        for (int x = 0; x < 5; ++x)
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        for (int x = 0; x < 5; ++x)
        {
            uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5)
                a[x + y] ^= d;
        }
        // rho and pi: B[y, 2x + 3y] = rot(A[x, y])
        for (int x = 0; x < 5; ++x)
            for (int y = 0; y < 5; ++y)
                b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl(a[x + 5 * y], rotations[x + 5 * y]);
        for (int y = 0; y < 25; y += 5)
            for (int x = 0; x < 5; ++x)
                a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
        a[0] ^= roundConstants[round];
    }
}

ethash_hash256 ethash_keccak256(const uint8_t* data, size_t size)
{
    ethash_hash256 h;
    keccak(data, size, 136, h.bytes, 32);
    return h;
}

ethash_hash512 ethash_keccak512(const uint8_t* data, size_t size)
{
    ethash_hash512 h;
    keccak(data, size, 72, h.bytes, 64);
    return h;
}

ethash_hash256 ethash_keccak256_32(const uint8_t data[32])
{
    return ethash_keccak256(data, 32);
}

ethash_hash512 ethash_keccak512_64(const uint8_t data[64])
{
    return ethash_keccak512(data, 64);
}
