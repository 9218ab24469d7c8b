// Skein-512-256 of a 200-byte CryptoNight state: three message blocks, the
// final block with 8 bytes, then the output block.

#define SKEIN_PARITY 0x1BD11BDAA9FC1A22UL

#define SKEIN_MIX(a, b, r) \
    do {                   \
        a += b;            \
        b = rotate(b, (ulong)(r)) ^ a; \
    } while (0)

#define SKEIN_INJECT(s)                                    \
    do {                                                   \
        v0 += k[(s) % 9];                                  \
        v1 += k[((s) + 1) % 9];                            \
        v2 += k[((s) + 2) % 9];                            \
        v3 += k[((s) + 3) % 9];                            \
        v4 += k[((s) + 4) % 9];                            \
        v5 += k[((s) + 5) % 9] + t[(s) % 3];               \
        v6 += k[((s) + 6) % 9] + t[((s) + 1) % 3];         \
        v7 += k[((s) + 7) % 9] + (ulong)(s);               \
    } while (0)

#define SKEIN_8ROUNDS(s)                                                                                \
    do {                                                                                                \
        SKEIN_INJECT(s);                                                                                \
        SKEIN_MIX(v0, v1, 46); SKEIN_MIX(v2, v3, 36); SKEIN_MIX(v4, v5, 19); SKEIN_MIX(v6, v7, 37);     \
        SKEIN_MIX(v2, v1, 33); SKEIN_MIX(v4, v7, 27); SKEIN_MIX(v6, v5, 14); SKEIN_MIX(v0, v3, 42);     \
        SKEIN_MIX(v4, v1, 17); SKEIN_MIX(v6, v3, 49); SKEIN_MIX(v0, v5, 36); SKEIN_MIX(v2, v7, 39);     \
        SKEIN_MIX(v6, v1, 44); SKEIN_MIX(v0, v7, 9);  SKEIN_MIX(v2, v5, 54); SKEIN_MIX(v4, v3, 56);     \
        SKEIN_INJECT((s) + 1);                                                                          \
        SKEIN_MIX(v0, v1, 39); SKEIN_MIX(v2, v3, 30); SKEIN_MIX(v4, v5, 34); SKEIN_MIX(v6, v7, 24);     \
        SKEIN_MIX(v2, v1, 13); SKEIN_MIX(v4, v7, 50); SKEIN_MIX(v6, v5, 10); SKEIN_MIX(v0, v3, 17);     \
        SKEIN_MIX(v4, v1, 25); SKEIN_MIX(v6, v3, 29); SKEIN_MIX(v0, v5, 39); SKEIN_MIX(v2, v7, 43);     \
        SKEIN_MIX(v6, v1, 8);  SKEIN_MIX(v0, v7, 35); SKEIN_MIX(v2, v5, 56); SKEIN_MIX(v4, v3, 22);     \
    } while (0)

// h = Threefish-512 with key h and tweak (position, type) of the block, XOR the block.
inline void skein_ubi(ulong *h, const ulong *m, ulong position, ulong type)
{
    ulong k[9];
    k[8] = SKEIN_PARITY;
    for (int i = 0; i < 8; ++i) {
        k[i] = h[i];
        k[8] ^= h[i];
    }
    ulong t[3];
    t[0] = position;
    t[1] = type << 55;
    t[2] = t[0] ^ t[1];

    ulong v0 = m[0], v1 = m[1], v2 = m[2], v3 = m[3], v4 = m[4], v5 = m[5], v6 = m[6], v7 = m[7];
    for (int s = 0; s < 18; s += 2) {
        SKEIN_8ROUNDS(s);
    }
    SKEIN_INJECT(18);

    h[0] = v0 ^ m[0];
    h[1] = v1 ^ m[1];
    h[2] = v2 ^ m[2];
    h[3] = v3 ^ m[3];
    h[4] = v4 ^ m[4];
    h[5] = v5 ^ m[5];
    h[6] = v6 ^ m[6];
    h[7] = v7 ^ m[7];
}

inline void skein256_state(const ulong *s, uint *out)
{
    ulong h[8] = { 0xCCD044A12FDB3E13UL, 0xE83590301A79A9EBUL, 0x55AEA0614F816E6FUL, 0x2A2767A4AE9B94DBUL,
                   0xEC06025E74DD7683UL, 0xE7A436CDC4746251UL, 0xC36FBAF9393AD185UL, 0x3EEDBA1833EDFC13UL };
    ulong m[8];

    for (int block = 0; block < 3; ++block) {
        for (int i = 0; i < 8; ++i) {
            m[i] = s[block * 8 + i];
        }
        skein_ubi(h, m, (ulong)(block + 1) * 64, block == 0 ? 224 : 96);
    }

    m[0] = s[24];
    for (int i = 1; i < 8; ++i) {
        m[i] = 0;
    }
    skein_ubi(h, m, 200, 352);

    for (int i = 0; i < 8; ++i) {
        m[i] = 0;
    }
    skein_ubi(h, m, 8, 510);

    for (int j = 0; j < 4; ++j) {
        out[2 * j]     = (uint)h[j];
        out[2 * j + 1] = (uint)(h[j] >> 32);
    }
}
