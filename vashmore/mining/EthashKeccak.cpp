/*
 * Computes Keccak-f[1600] and the Keccak-256 and Keccak-512 hashes on the CPU. Each public hash
 * calls keccak with the rate that fits its output size. keccak absorbs whole blocks, pads the tail
 * into one more block, and runs ethash_keccakf1600, the unrolled permutation.
 * keccakf1600_reference runs the same rounds with loops and the rotation table, and shares the
 * round constants and rotl. Lanes are read and written in host byte order, which the static check
 * requires to be little-endian.
 */
#include "vashmore/mining/EthashKeccak.h"

#include <cstring>

namespace
{
// One constant per round, XORed into lane 0 as the last step of each of the 24 rounds.
const uint64_t roundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// Rotation offsets by lane x + 5y.
const unsigned rotations[25] = {0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14};

// A shift by 64 is undefined in C++, so a zero rotation returns v unchanged; lane 0 always has
// offset 0.
inline uint64_t rotl(uint64_t v, unsigned n)
{
    return n == 0 ? v : (v << n) | (v >> (64 - n));
}

// Lanes are little-endian; x86-64 and arm64 hosts need no swapping.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host expected");

// memcpy reads the 8 bytes from any byte buffer, whatever its alignment or type.
inline uint64_t loadLane(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void storeLane(uint8_t* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

// Absorbs the whole message with the Keccak padding and squeezes outSize bytes
// (outSize <= rate).
void keccak(const uint8_t* data, size_t size, size_t rate, uint8_t* out, size_t outSize)
{
    uint64_t state[25] = {};
    const size_t rateLanes = rate / 8;
    // Each full rate-sized block is XORed in and permuted, leaving 0 to rate-1 bytes for the
    // padded block. Example: 100 bytes at rate 72 absorb one block and leave 28.
    while (size >= rate)
    {
        for (size_t i = 0; i < rateLanes; ++i)
            state[i] ^= loadLane(data + 8 * i);
        ethash_keccakf1600(state);
        data += rate;
        size -= rate;
    }
    // 200 bytes covers any rate up to the whole state, so the tail and both pad bytes always fit.
    uint8_t block[200] = {};
    if (size)
        std::memcpy(block, data, size);
    // When the tail is rate-1 bytes, both pad bytes fall on the same byte, which becomes 0x81. An
    // empty tail still yields a whole padding block.
    block[size] ^= 0x01;
    block[rate - 1] ^= 0x80;
    for (size_t i = 0; i < rateLanes; ++i)
        state[i] ^= loadLane(block + 8 * i);
    ethash_keccakf1600(state);
    // One squeeze is enough because outSize never exceeds the rate. The 32- and 64-byte outputs
    // are whole lanes.
    for (size_t i = 0; i < outSize / 8; ++i)
        storeLane(out + 8 * i, state[i]);
}
}  // namespace

// Keeps the 25 lanes in locals for all 24 rounds, so the array is read once at the start and
// written once at the end.
void ethash_keccakf1600(uint64_t a[25])
{
    uint64_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
    uint64_t a5 = a[5], a6 = a[6], a7 = a[7], a8 = a[8], a9 = a[9];
    uint64_t a10 = a[10], a11 = a[11], a12 = a[12], a13 = a[13], a14 = a[14];
    uint64_t a15 = a[15], a16 = a[16], a17 = a[17], a18 = a[18], a19 = a[19];
    uint64_t a20 = a[20], a21 = a[21], a22 = a[22], a23 = a[23], a24 = a[24];
    for (int round = 0; round < 24; ++round)
    {
        // Theta: c is the parity of each column x, and d combines the two neighbouring columns, as
        // in the reference loop.
        const uint64_t c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20;
        const uint64_t c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21;
        const uint64_t c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22;
        const uint64_t c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23;
        const uint64_t c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
        const uint64_t d0 = c4 ^ rotl(c1, 1);
        const uint64_t d1 = c0 ^ rotl(c2, 1);
        const uint64_t d2 = c1 ^ rotl(c3, 1);
        const uint64_t d3 = c2 ^ rotl(c4, 1);
        const uint64_t d4 = c3 ^ rotl(c0, 1);
        // Rho and pi in one step: lane x + 5y, rotated by its offset, lands at index y + 5 * ((2x
        // + 3y) % 5). Example: lane 6 (x=1, y=1) goes to b1, rotated by 44.
        const uint64_t b0 = rotl(a0 ^ d0, 0);
        const uint64_t b1 = rotl(a6 ^ d1, 44);
        const uint64_t b2 = rotl(a12 ^ d2, 43);
        const uint64_t b3 = rotl(a18 ^ d3, 21);
        const uint64_t b4 = rotl(a24 ^ d4, 14);
        const uint64_t b5 = rotl(a3 ^ d3, 28);
        const uint64_t b6 = rotl(a9 ^ d4, 20);
        const uint64_t b7 = rotl(a10 ^ d0, 3);
        const uint64_t b8 = rotl(a16 ^ d1, 45);
        const uint64_t b9 = rotl(a22 ^ d2, 61);
        const uint64_t b10 = rotl(a1 ^ d1, 1);
        const uint64_t b11 = rotl(a7 ^ d2, 6);
        const uint64_t b12 = rotl(a13 ^ d3, 25);
        const uint64_t b13 = rotl(a19 ^ d4, 8);
        const uint64_t b14 = rotl(a20 ^ d0, 18);
        const uint64_t b15 = rotl(a4 ^ d4, 27);
        const uint64_t b16 = rotl(a5 ^ d0, 36);
        const uint64_t b17 = rotl(a11 ^ d1, 10);
        const uint64_t b18 = rotl(a17 ^ d2, 15);
        const uint64_t b19 = rotl(a23 ^ d3, 56);
        const uint64_t b20 = rotl(a2 ^ d2, 62);
        const uint64_t b21 = rotl(a8 ^ d3, 55);
        const uint64_t b22 = rotl(a14 ^ d4, 39);
        const uint64_t b23 = rotl(a15 ^ d0, 41);
        const uint64_t b24 = rotl(a21 ^ d1, 2);
        // Chi works within each row of five b values and reads no a value, so the new lanes can
        // overwrite a directly.
        a0 = b0 ^ (~b1 & b2);
        a1 = b1 ^ (~b2 & b3);
        a2 = b2 ^ (~b3 & b4);
        a3 = b3 ^ (~b4 & b0);
        a4 = b4 ^ (~b0 & b1);
        a5 = b5 ^ (~b6 & b7);
        a6 = b6 ^ (~b7 & b8);
        a7 = b7 ^ (~b8 & b9);
        a8 = b8 ^ (~b9 & b5);
        a9 = b9 ^ (~b5 & b6);
        a10 = b10 ^ (~b11 & b12);
        a11 = b11 ^ (~b12 & b13);
        a12 = b12 ^ (~b13 & b14);
        a13 = b13 ^ (~b14 & b10);
        a14 = b14 ^ (~b10 & b11);
        a15 = b15 ^ (~b16 & b17);
        a16 = b16 ^ (~b17 & b18);
        a17 = b17 ^ (~b18 & b19);
        a18 = b18 ^ (~b19 & b15);
        a19 = b19 ^ (~b15 & b16);
        a20 = b20 ^ (~b21 & b22);
        a21 = b21 ^ (~b22 & b23);
        a22 = b22 ^ (~b23 & b24);
        a23 = b23 ^ (~b24 & b20);
        a24 = b24 ^ (~b20 & b21);
        a0 ^= roundConstants[round];
    }
    a[0] = a0;
    a[1] = a1;
    a[2] = a2;
    a[3] = a3;
    a[4] = a4;
    a[5] = a5;
    a[6] = a6;
    a[7] = a7;
    a[8] = a8;
    a[9] = a9;
    a[10] = a10;
    a[11] = a11;
    a[12] = a12;
    a[13] = a13;
    a[14] = a14;
    a[15] = a15;
    a[16] = a16;
    a[17] = a17;
    a[18] = a18;
    a[19] = a19;
    a[20] = a20;
    a[21] = a21;
    a[22] = a22;
    a[23] = a23;
    a[24] = a24;
}

namespace ethash
{
// Plain form of the permutation, table-driven; the tests hold the unrolled form against it.
void keccakf1600_reference(uint64_t a[25])
{
    // Theta updates a in place, which gives the same result because every c is computed before any
    // lane changes.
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
        // Chi reads only b, which rho and pi filled completely, so writing a row of a never
        // disturbs later reads.
        for (int y = 0; y < 25; y += 5)
            for (int x = 0; x < 5; ++x)
                a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
        a[0] ^= roundConstants[round];
    }
}
}  // namespace ethash

// Rate 136 bytes is the 200-byte state less twice the 32-byte output.
ethash_hash256 ethash_keccak256(const uint8_t* data, size_t size)
{
    ethash_hash256 h;
    keccak(data, size, 136, h.bytes, 32);
    return h;
}

// Rate 72 = 200 - 2 * 64.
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

// 64 bytes is below the 72-byte rate, so a single permutation produces the result.
ethash_hash512 ethash_keccak512_64(const uint8_t data[64])
{
    return ethash_keccak512(data, 64);
}
