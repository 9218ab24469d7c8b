/*
 * Fills the shared saes_table once, during static initialization, using a GF(2^8) multiply. The
 * S-box comes from brute-force inversion followed by the affine map. Each forward and inverse
 * table entry then packs one MixColumns or InvMixColumns column for one S-box output, so a round
 * in soft_aes.h is four lookups and XORs per column.
 */
#include "corvex/randomx/soft_aes.h"

namespace randomx {

alignas(64) uint32_t saes_table[8][256];

namespace {

// Carry-less shift-and-add product in GF(2^8); each step doubles a and reduces with 0x1B when bit
// 7 shifts out.
uint8_t mul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    while (b) {
        if (b & 1) {
            p ^= a;
        }
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
    }
    return p;
}

// b0 lands in the low byte, matching how the round code reads byte 0 with w & 0xff.
uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return uint32_t(b0) | (uint32_t(b1) << 8) | (uint32_t(b2) << 16) | (uint32_t(b3) << 24);
}

const SAESInitializer initializer;

} // namespace

SAESInitializer::SAESInitializer()
{
    // S-box: multiplicative inverse in GF(2^8), then the affine map.
    uint8_t sbox[256];
    uint8_t inverse[256];
    for (int i = 0; i < 256; ++i) {
        uint8_t inv = 0;
        // Zero has no inverse, skips the search and keeps inv at 0; every other value tries at
        // most 255 candidates.
        for (int j = 1; j < 256 && i != 0; ++j) {
            if (mul(uint8_t(i), uint8_t(j)) == 1) {
                inv = uint8_t(j);
                break;
            }
        }
        uint8_t s = inv;
        uint8_t x = inv;
        for (int r = 0; r < 4; ++r) {
            x = uint8_t((x << 1) | (x >> 7));
            s ^= x;
        }
        sbox[i] = uint8_t(s ^ 0x63);
    }
    // The S-box is a permutation, so each entry of inverse is written exactly once.
    for (int i = 0; i < 256; ++i) {
        inverse[sbox[i]] = uint8_t(i);
    }

    for (int i = 0; i < 256; ++i) {
        const uint8_t s = sbox[i];
        const uint8_t s2 = mul(s, 2);
        const uint8_t s3 = mul(s, 3);
        saes_table[0][i] = word(s2, s, s, s3);
        saes_table[1][i] = word(s3, s2, s, s);
        saes_table[2][i] = word(s, s3, s2, s);
        saes_table[3][i] = word(s, s, s3, s2);

        // The inverse tables index by S-box output, so the inverse S-box runs before the
        // InvMixColumns coefficients.
        const uint8_t x = inverse[i];
        const uint8_t x9 = mul(x, 9);
        const uint8_t x11 = mul(x, 11);
        const uint8_t x13 = mul(x, 13);
        const uint8_t x14 = mul(x, 14);
        saes_table[4][i] = word(x14, x9, x13, x11);
        saes_table[5][i] = word(x11, x14, x9, x13);
        saes_table[6][i] = word(x13, x11, x14, x9);
        saes_table[7][i] = word(x9, x13, x11, x14);
    }
}

} // namespace randomx
