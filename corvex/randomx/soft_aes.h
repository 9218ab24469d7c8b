#pragma once
// Table-driven AES middle rounds (no special last round) in plain C++ over AesBlock. Form 1 takes
// the state bytes through memory, form 2 through 32-bit integer words with shifts; the results are
// identical.

#include "corvex/randomx/aes_block.h"

#include <cstdint>

namespace randomx {

// Forward tables T0..T3, then inverse tables D0..D3; built before main by SAESInitializer.
alignas(64) extern uint32_t saes_table[8][256];

// Builds the S-box, its inverse and the eight round tables.
class SAESInitializer
{
public:
    SAESInitializer();
};

template<int form>
inline AesBlock soft_aesenc(AesBlock in, AesBlock key)
{
    const uint32_t(&T0)[256] = saes_table[0];
    const uint32_t(&T1)[256] = saes_table[1];
    const uint32_t(&T2)[256] = saes_table[2];
    const uint32_t(&T3)[256] = saes_table[3];
    uint32_t out0, out1, out2, out3;
    if (form == 1) {
        alignas(16) uint8_t s[16];
        aesStore(s, in);
        out0 = T0[s[0]] ^ T1[s[5]] ^ T2[s[10]] ^ T3[s[15]];
        out1 = T0[s[4]] ^ T1[s[9]] ^ T2[s[14]] ^ T3[s[3]];
        out2 = T0[s[8]] ^ T1[s[13]] ^ T2[s[2]] ^ T3[s[7]];
        out3 = T0[s[12]] ^ T1[s[1]] ^ T2[s[6]] ^ T3[s[11]];
    }
    else {
        uint32_t w[4];
        aesToWords(in, w);
        const uint32_t w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
        out0 = T0[w0 & 0xff] ^ T1[(w1 >> 8) & 0xff] ^ T2[(w2 >> 16) & 0xff] ^ T3[w3 >> 24];
        out1 = T0[w1 & 0xff] ^ T1[(w2 >> 8) & 0xff] ^ T2[(w3 >> 16) & 0xff] ^ T3[w0 >> 24];
        out2 = T0[w2 & 0xff] ^ T1[(w3 >> 8) & 0xff] ^ T2[(w0 >> 16) & 0xff] ^ T3[w1 >> 24];
        out3 = T0[w3 & 0xff] ^ T1[(w0 >> 8) & 0xff] ^ T2[(w1 >> 16) & 0xff] ^ T3[w2 >> 24];
    }
    return aesXor(aesFromWords(out0, out1, out2, out3), key);
}

template<int form>
inline AesBlock soft_aesdec(AesBlock in, AesBlock key)
{
    const uint32_t(&D0)[256] = saes_table[4];
    const uint32_t(&D1)[256] = saes_table[5];
    const uint32_t(&D2)[256] = saes_table[6];
    const uint32_t(&D3)[256] = saes_table[7];
    uint32_t out0, out1, out2, out3;
    if (form == 1) {
        alignas(16) uint8_t s[16];
        aesStore(s, in);
        out0 = D0[s[0]] ^ D1[s[13]] ^ D2[s[10]] ^ D3[s[7]];
        out1 = D0[s[4]] ^ D1[s[1]] ^ D2[s[14]] ^ D3[s[11]];
        out2 = D0[s[8]] ^ D1[s[5]] ^ D2[s[2]] ^ D3[s[15]];
        out3 = D0[s[12]] ^ D1[s[9]] ^ D2[s[6]] ^ D3[s[3]];
    }
    else {
        uint32_t w[4];
        aesToWords(in, w);
        const uint32_t w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
        out0 = D0[w0 & 0xff] ^ D1[(w3 >> 8) & 0xff] ^ D2[(w2 >> 16) & 0xff] ^ D3[w1 >> 24];
        out1 = D0[w1 & 0xff] ^ D1[(w0 >> 8) & 0xff] ^ D2[(w3 >> 16) & 0xff] ^ D3[w2 >> 24];
        out2 = D0[w2 & 0xff] ^ D1[(w1 >> 8) & 0xff] ^ D2[(w0 >> 16) & 0xff] ^ D3[w3 >> 24];
        out3 = D0[w3 & 0xff] ^ D1[(w2 >> 8) & 0xff] ^ D2[(w1 >> 16) & 0xff] ^ D3[w0 >> 24];
    }
    return aesXor(aesFromWords(out0, out1, out2, out3), key);
}

} // namespace randomx
