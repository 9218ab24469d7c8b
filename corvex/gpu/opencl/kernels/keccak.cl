// Keccak-f[1600] on 25 little-endian 64-bit lanes (lane x + 5y).

__constant ulong KECCAK_RC[24] = {
    0x0000000000000001UL, 0x0000000000008082UL, 0x800000000000808AUL, 0x8000000080008000UL,
    0x000000000000808BUL, 0x0000000080000001UL, 0x8000000080008081UL, 0x8000000000008009UL,
    0x000000000000008AUL, 0x0000000000000088UL, 0x0000000080008009UL, 0x000000008000000AUL,
    0x000000008000808BUL, 0x800000000000008BUL, 0x8000000000008089UL, 0x8000000000008003UL,
    0x8000000000008002UL, 0x8000000000000080UL, 0x000000000000800AUL, 0x800000008000000AUL,
    0x8000000080008081UL, 0x8000000000008080UL, 0x0000000080000001UL, 0x8000000080008008UL,
};

__constant uint KECCAK_ROTC[24] = {
    1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44,
};

__constant uint KECCAK_PILN[24] = {
    10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1,
};

inline void keccakf1600(ulong *s)
{
    for (int round = 0; round < 24; ++round) {
        ulong bc[5];
        for (int i = 0; i < 5; ++i) {
            bc[i] = s[i] ^ s[i + 5] ^ s[i + 10] ^ s[i + 15] ^ s[i + 20];
        }
        for (int i = 0; i < 5; ++i) {
            const ulong t = bc[(i + 4) % 5] ^ rotate(bc[(i + 1) % 5], 1UL);
            for (int j = 0; j < 25; j += 5) {
                s[j + i] ^= t;
            }
        }

        ulong t = s[1];
        for (int i = 0; i < 24; ++i) {
            const uint j   = KECCAK_PILN[i];
            const ulong v  = s[j];
            s[j]           = rotate(t, (ulong)KECCAK_ROTC[i]);
            t              = v;
        }

        for (int j = 0; j < 25; j += 5) {
            for (int i = 0; i < 5; ++i) {
                bc[i] = s[j + i];
            }
            for (int i = 0; i < 5; ++i) {
                s[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
            }
        }

        s[0] ^= KECCAK_RC[round];
    }
}
