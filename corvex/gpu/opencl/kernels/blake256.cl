// BLAKE-256 of a 200-byte CryptoNight state (25 little-endian lanes): four
// blocks, the last one holding 8 message bytes and the padding.

#include "blake_sigma.cl"

__constant uint BLAKE_C[16] = {
    0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89,
    0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917,
};

inline uint bswap32(uint x)
{
    return as_uint(as_uchar4(x).s3210);
}

#define BLAKE_G(a, b, c, d, i)                                                   \
    do {                                                                         \
        v[a] += v[b] + (m[sigma[2 * (i)]] ^ BLAKE_C[sigma[2 * (i) + 1]]);         \
        v[d] = rotate(v[d] ^ v[a], 16U);                                         \
        v[c] += v[d];                                                            \
        v[b] = rotate(v[b] ^ v[c], 20U);                                         \
        v[a] += v[b] + (m[sigma[2 * (i) + 1]] ^ BLAKE_C[sigma[2 * (i)]]);         \
        v[d] = rotate(v[d] ^ v[a], 24U);                                         \
        v[c] += v[d];                                                            \
        v[b] = rotate(v[b] ^ v[c], 25U);                                         \
    } while (0)

inline void blake256_compress(uint *h, const uint *m, uint t0)
{
    uint v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = h[i];
    }
    for (int i = 0; i < 8; ++i) {
        v[8 + i] = BLAKE_C[i];
    }
    v[12] ^= t0;
    v[13] ^= t0;

    for (int r = 0; r < 14; ++r) {
        __constant const uchar *sigma = BLAKE_SIGMA[r % 10];
        BLAKE_G(0, 4, 8, 12, 0);
        BLAKE_G(1, 5, 9, 13, 1);
        BLAKE_G(2, 6, 10, 14, 2);
        BLAKE_G(3, 7, 11, 15, 3);
        BLAKE_G(0, 5, 10, 15, 4);
        BLAKE_G(1, 6, 11, 12, 5);
        BLAKE_G(2, 7, 8, 13, 6);
        BLAKE_G(3, 4, 9, 14, 7);
    }

    for (int i = 0; i < 8; ++i) {
        h[i] ^= v[i] ^ v[i + 8];
    }
}

// out: the 32 digest bytes as little-endian words.
inline void blake256_state(const ulong *s, uint *out)
{
    uint h[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
    uint m[16];

    for (int block = 0; block < 3; ++block) {
        for (int i = 0; i < 8; ++i) {
            const ulong w = s[block * 8 + i];
            m[2 * i]     = bswap32((uint)w);
            m[2 * i + 1] = bswap32((uint)(w >> 32));
        }
        blake256_compress(h, m, (uint)(block + 1) * 512U);
    }

    m[0] = bswap32((uint)s[24]);
    m[1] = bswap32((uint)(s[24] >> 32));
    m[2] = 0x80000000U;
    for (int i = 3; i < 13; ++i) {
        m[i] = 0;
    }
    m[13] = 1;
    m[14] = 0;
    m[15] = 1600;
    blake256_compress(h, m, 1600U);

    for (int i = 0; i < 8; ++i) {
        out[i] = bswap32(h[i]);
    }
}
