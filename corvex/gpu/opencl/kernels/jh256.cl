// JH-256 of a 200-byte CryptoNight state: five 64-byte blocks (three of
// message, one with 8 message bytes and the padding bit, one with the
// length), the bit-sliced E8 permutation with 42 rounds.

__constant ulong JH_RC[42][4] = {
    { 0x72d5dea2df15f867UL, 0x7b84150ab7231557UL, 0x81abd6904d5a87f6UL, 0x4e9f4fc5c3d12b40UL },
    { 0xea983ae05c45fa9cUL, 0x03c5d29966b2999aUL, 0x660296b4f2bb538aUL, 0xb556141a88dba231UL },
    { 0x03a35a5c9a190edbUL, 0x403fb20a87c14410UL, 0x1c051980849e951dUL, 0x6f33ebad5ee7cddcUL },
    { 0x10ba139202bf6b41UL, 0xdc786515f7bb27d0UL, 0x0a2c813937aa7850UL, 0x3f1abfd2410091d3UL },
    { 0x422d5a0df6cc7e90UL, 0xdd629f9c92c097ceUL, 0x185ca70bc72b44acUL, 0xd1df65d663c6fc23UL },
    { 0x976e6c039ee0b81aUL, 0x2105457e446ceca8UL, 0xeef103bb5d8e61faUL, 0xfd9697b294838197UL },
    { 0x4a8e8537db03302fUL, 0x2a678d2dfb9f6a95UL, 0x8afe7381f8b8696cUL, 0x8ac77246c07f4214UL },
    { 0xc5f4158fbdc75ec4UL, 0x75446fa78f11bb80UL, 0x52de75b7aee488bcUL, 0x82b8001e98a6a3f4UL },
    { 0x8ef48f33a9a36315UL, 0xaa5f5624d5b7f989UL, 0xb6f1ed207c5ae0fdUL, 0x36cae95a06422c36UL },
    { 0xce2935434efe983dUL, 0x533af974739a4ba7UL, 0xd0f51f596f4e8186UL, 0x0e9dad81afd85a9fUL },
    { 0xa7050667ee34626aUL, 0x8b0b28be6eb91727UL, 0x47740726c680103fUL, 0xe0a07e6fc67e487bUL },
    { 0x0d550aa54af8a4c0UL, 0x91e3e79f978ef19eUL, 0x8676728150608dd4UL, 0x7e9e5a41f3e5b062UL },
    { 0xfc9f1fec4054207aUL, 0xe3e41a00cef4c984UL, 0x4fd794f59dfa95d8UL, 0x552e7e1124c354a5UL },
    { 0x5bdf7228bdfe6e28UL, 0x78f57fe20fa5c4b2UL, 0x05897cefee49d32eUL, 0x447e9385eb28597fUL },
    { 0x705f6937b324314aUL, 0x5e8628f11dd6e465UL, 0xc71b770451b920e7UL, 0x74fe43e823d4878aUL },
    { 0x7d29e8a3927694f2UL, 0xddcb7a099b30d9c1UL, 0x1d1b30fb5bdc1be0UL, 0xda24494ff29c82bfUL },
    { 0xa4e7ba31b470bfffUL, 0x0d324405def8bc48UL, 0x3baefc3253bbd339UL, 0x459fc3c1e0298ba0UL },
    { 0xe5c905fdf7ae090fUL, 0x947034124290f134UL, 0xa271b701e344ed95UL, 0xe93b8e364f2f984aUL },
    { 0x88401d63a06cf615UL, 0x47c1444b8752afffUL, 0x7ebb4af1e20ac630UL, 0x4670b6c5cc6e8ce6UL },
    { 0xa4d5a456bd4fca00UL, 0xda9d844bc83e18aeUL, 0x7357ce453064d1adUL, 0xe8a6ce68145c2567UL },
    { 0xa3da8cf2cb0ee116UL, 0x33e906589a94999aUL, 0x1f60b220c26f847bUL, 0xd1ceac7fa0d18518UL },
    { 0x32595ba18ddd19d3UL, 0x509a1cc0aaa5b446UL, 0x9f3d6367e4046bbaUL, 0xf6ca19ab0b56ee7eUL },
    { 0x1fb179eaa9282174UL, 0xe9bdf7353b3651eeUL, 0x1d57ac5a7550d376UL, 0x3a46c2fea37d7001UL },
    { 0xf735c1af98a4d842UL, 0x78edec209e6b6779UL, 0x41836315ea3adba8UL, 0xfac33b4d32832c83UL },
    { 0xa7403b1f1c2747f3UL, 0x5940f034b72d769aUL, 0xe73e4e6cd2214ffdUL, 0xb8fd8d39dc5759efUL },
    { 0x8d9b0c492b49ebdaUL, 0x5ba2d74968f3700dUL, 0x7d3baed07a8d5584UL, 0xf5a5e9f0e4f88e65UL },
    { 0xa0b8a2f436103b53UL, 0x0ca8079e753eec5aUL, 0x9168949256e8884fUL, 0x5bb05c55f8babc4cUL },
    { 0xe3bb3b99f387947bUL, 0x75daf4d6726b1c5dUL, 0x64aeac28dc34b36dUL, 0x6c34a550b828db71UL },
    { 0xf861e2f2108d512aUL, 0xe3db643359dd75fcUL, 0x1cacbcf143ce3fa2UL, 0x67bbd13c02e843b0UL },
    { 0x330a5bca8829a175UL, 0x7f34194db416535cUL, 0x923b94c30e794d1eUL, 0x797475d7b6eeaf3fUL },
    { 0xeaa8d4f7be1a3921UL, 0x5cf47e094c232751UL, 0x26a32453ba323cd2UL, 0x44a3174a6da6d5adUL },
    { 0xb51d3ea6aff2c908UL, 0x83593d98916b3c56UL, 0x4cf87ca17286604dUL, 0x46e23ecc086ec7f6UL },
    { 0x2f9833b3b1bc765eUL, 0x2bd666a5efc4e62aUL, 0x06f4b6e8bec1d436UL, 0x74ee8215bcef2163UL },
    { 0xfdc14e0df453c969UL, 0xa77d5ac406585826UL, 0x7ec1141606e0fa16UL, 0x7e90af3d28639d3fUL },
    { 0xd2c9f2e3009bd20cUL, 0x5faace30b7d40c30UL, 0x742a5116f2e03298UL, 0x0deb30d8e3cef89aUL },
    { 0x4bc59e7bb5f17992UL, 0xff51e66e048668d3UL, 0x9b234d57e6966731UL, 0xcce6a6f3170a7505UL },
    { 0xb17681d913326cceUL, 0x3c175284f805a262UL, 0xf42bcbb378471547UL, 0xff46548223936a48UL },
    { 0x38df58074e5e6565UL, 0xf2fc7c89fc86508eUL, 0x31702e44d00bca86UL, 0xf04009a23078474eUL },
    { 0x65a0ee39d1f73883UL, 0xf75ee937e42c3abdUL, 0x2197b2260113f86fUL, 0xa344edd1ef9fdee7UL },
    { 0x8ba0df15762592d9UL, 0x3c85f7f612dc42beUL, 0xd8a7ec7cab27b07eUL, 0x538d7ddaaa3ea8deUL },
    { 0xaa25ce93bd0269d8UL, 0x5af643fd1a7308f9UL, 0xc05fefda174a19a5UL, 0x974d66334cfd216aUL },
    { 0x35b49831db411570UL, 0xea1e0fbbedcd549bUL, 0x9ad063a151974072UL, 0xf6759dbf91476fe2UL },
};

inline void jh_sbox(ulong *p0, ulong *p1, ulong *p2, ulong *p3, ulong t)
{
    *p3 = ~*p3;
    *p0 ^= ~*p2 & t;
    const ulong u = t ^ (*p0 & *p1);
    *p0 ^= *p2 & *p3;
    *p3 ^= ~*p1 & *p2;
    *p1 ^= *p0 & *p2;
    *p2 ^= *p0 & ~*p3;
    *p0 ^= *p1 | *p3;
    *p3 ^= *p1 & *p2;
    *p1 ^= u & *p0;
    *p2 ^= u;
}

inline ulong jh_swap(ulong x, uint phase)
{
    switch (phase) {
    case 0: return ((x & 0x5555555555555555UL) << 1) | ((x >> 1) & 0x5555555555555555UL);
    case 1: return ((x & 0x3333333333333333UL) << 2) | ((x >> 2) & 0x3333333333333333UL);
    case 2: return ((x & 0x0f0f0f0f0f0f0f0fUL) << 4) | ((x >> 4) & 0x0f0f0f0f0f0f0f0fUL);
    case 3: return ((x & 0x00ff00ff00ff00ffUL) << 8) | ((x >> 8) & 0x00ff00ff00ff00ffUL);
    case 4: return ((x & 0x0000ffff0000ffffUL) << 16) | ((x >> 16) & 0x0000ffff0000ffffUL);
    default: return rotate(x, 32UL);
    }
}

inline void jh_e8(ulong *h)
{
    for (uint r = 0; r < 42; ++r) {
        for (int i = 0; i < 2; ++i) {
            ulong a0 = h[0 + i], a1 = h[4 + i], a2 = h[8 + i], a3 = h[12 + i];
            ulong b0 = h[2 + i], b1 = h[6 + i], b2 = h[10 + i], b3 = h[14 + i];
            jh_sbox(&a0, &a1, &a2, &a3, JH_RC[r][i]);
            jh_sbox(&b0, &b1, &b2, &b3, JH_RC[r][i + 2]);
            b0 ^= a1;
            b1 ^= a2;
            b2 ^= a0 ^ a3;
            b3 ^= a0;
            a0 ^= b1;
            a1 ^= b2;
            a2 ^= b0 ^ b3;
            a3 ^= b0;
            h[0 + i] = a0; h[4 + i] = a1; h[8 + i] = a2; h[12 + i] = a3;
            h[2 + i] = b0; h[6 + i] = b1; h[10 + i] = b2; h[14 + i] = b3;
        }
        const uint phase = r % 7;
        for (int k = 1; k < 8; k += 2) {
            if (phase == 6) {
                const ulong t = h[2 * k];
                h[2 * k]      = h[2 * k + 1];
                h[2 * k + 1]  = t;
            }
            else {
                h[2 * k]     = jh_swap(h[2 * k], phase);
                h[2 * k + 1] = jh_swap(h[2 * k + 1], phase);
            }
        }
    }
}

inline void jh_f8(ulong *h, const ulong *m)
{
    for (int i = 0; i < 8; ++i) {
        h[i] ^= m[i];
    }
    jh_e8(h);
    for (int i = 0; i < 8; ++i) {
        h[8 + i] ^= m[i];
    }
}

inline void jh256_state(const ulong *s, uint *out)
{
    ulong h[16] = {
        0xeb98a3412c20d3ebUL, 0x92cdbe7b9cb245c1UL, 0x1c93519160d4c7faUL, 0x260082d67e508a03UL,
        0xa4239e267726b945UL, 0xe0fb1a48d41a9477UL, 0xcdb5ab26026b177aUL, 0x56f024420fff2fa8UL,
        0x71a396897f2e4d75UL, 0x1d144908f77de262UL, 0x277695f776248f94UL, 0x87d5b6574780296cUL,
        0x5c5e272dac8e0d6cUL, 0x518450c657057a0fUL, 0x7be4d367702412eaUL, 0x89e3ab13d31cd769UL,
    };
    ulong m[8];

    for (int block = 0; block < 3; ++block) {
        for (int i = 0; i < 8; ++i) {
            m[i] = bswap64(s[block * 8 + i]);
        }
        jh_f8(h, m);
    }

    m[0] = bswap64(s[24]);
    m[1] = 0x8000000000000000UL;
    for (int i = 2; i < 8; ++i) {
        m[i] = 0;
    }
    jh_f8(h, m);

    for (int i = 0; i < 7; ++i) {
        m[i] = 0;
    }
    m[7] = 1600;
    jh_f8(h, m);

    for (int j = 0; j < 4; ++j) {
        const ulong w  = bswap64(h[12 + j]);
        out[2 * j]     = (uint)w;
        out[2 * j + 1] = (uint)(w >> 32);
    }
}
