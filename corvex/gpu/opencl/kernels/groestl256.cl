// Groestl-256 of a 200-byte CryptoNight state: three blocks and a last one
// with 8 message bytes, the padding bit and the block count 4. Columns are
// the big-endian 64-bit words of the published description.

__constant ulong GROESTL_T0[256] = {
    0xc632f4a5f497a5c6UL, 0xf86f978497eb84f8UL, 0xee5eb099b0c799eeUL, 0xf67a8c8d8cf78df6UL,
    0xffe8170d17e50dffUL, 0xd60adcbddcb7bdd6UL, 0xde16c8b1c8a7b1deUL, 0x916dfc54fc395491UL,
    0x6090f050f0c05060UL, 0x0207050305040302UL, 0xce2ee0a9e087a9ceUL, 0x56d1877d87ac7d56UL,
    0xe7cc2b192bd519e7UL, 0xb513a662a67162b5UL, 0x4d7c31e6319ae64dUL, 0xec59b59ab5c39aecUL,
    0x8f40cf45cf05458fUL, 0x1fa3bc9dbc3e9d1fUL, 0x8949c040c0094089UL, 0xfa68928792ef87faUL,
    0xefd03f153fc515efUL, 0xb29426eb267febb2UL, 0x8ece40c94007c98eUL, 0xfbe61d0b1ded0bfbUL,
    0x416e2fec2f82ec41UL, 0xb31aa967a97d67b3UL, 0x5f431cfd1cbefd5fUL, 0x456025ea258aea45UL,
    0x23f9dabfda46bf23UL, 0x535102f702a6f753UL, 0xe445a196a1d396e4UL, 0x9b76ed5bed2d5b9bUL,
    0x75285dc25deac275UL, 0xe1c5241c24d91ce1UL, 0x3dd4e9aee97aae3dUL, 0x4cf2be6abe986a4cUL,
    0x6c82ee5aeed85a6cUL, 0x7ebdc341c3fc417eUL, 0xf5f3060206f102f5UL, 0x8352d14fd11d4f83UL,
    0x688ce45ce4d05c68UL, 0x515607f407a2f451UL, 0xd18d5c345cb934d1UL, 0xf9e1180818e908f9UL,
    0xe24cae93aedf93e2UL, 0xab3e9573954d73abUL, 0x6297f553f5c45362UL, 0x2a6b413f41543f2aUL,
    0x081c140c14100c08UL, 0x9563f652f6315295UL, 0x46e9af65af8c6546UL, 0x9d7fe25ee2215e9dUL,
    0x3048782878602830UL, 0x37cff8a1f86ea137UL, 0x0a1b110f11140f0aUL, 0x2febc4b5c45eb52fUL,
    0x0e151b091b1c090eUL, 0x247e5a365a483624UL, 0x1badb69bb6369b1bUL, 0xdf98473d47a53ddfUL,
    0xcda76a266a8126cdUL, 0x4ef5bb69bb9c694eUL, 0x7f334ccd4cfecd7fUL, 0xea50ba9fbacf9feaUL,
    0x123f2d1b2d241b12UL, 0x1da4b99eb93a9e1dUL, 0x58c49c749cb07458UL, 0x3446722e72682e34UL,
    0x3641772d776c2d36UL, 0xdc11cdb2cda3b2dcUL, 0xb49d29ee2973eeb4UL, 0x5b4d16fb16b6fb5bUL,
    0xa4a501f60153f6a4UL, 0x76a1d74dd7ec4d76UL, 0xb714a361a37561b7UL, 0x7d3449ce49face7dUL,
    0x52df8d7b8da47b52UL, 0xdd9f423e42a13eddUL, 0x5ecd937193bc715eUL, 0x13b1a297a2269713UL,
    0xa6a204f50457f5a6UL, 0xb901b868b86968b9UL, 0x0000000000000000UL, 0xc1b5742c74992cc1UL,
    0x40e0a060a0806040UL, 0xe3c2211f21dd1fe3UL, 0x793a43c843f2c879UL, 0xb69a2ced2c77edb6UL,
    0xd40dd9bed9b3bed4UL, 0x8d47ca46ca01468dUL, 0x671770d970ced967UL, 0x72afdd4bdde44b72UL,
    0x94ed79de7933de94UL, 0x98ff67d4672bd498UL, 0xb09323e8237be8b0UL, 0x855bde4ade114a85UL,
    0xbb06bd6bbd6d6bbbUL, 0xc5bb7e2a7e912ac5UL, 0x4f7b34e5349ee54fUL, 0xedd73a163ac116edUL,
    0x86d254c55417c586UL, 0x9af862d7622fd79aUL, 0x6699ff55ffcc5566UL, 0x11b6a794a7229411UL,
    0x8ac04acf4a0fcf8aUL, 0xe9d9301030c910e9UL, 0x040e0a060a080604UL, 0xfe66988198e781feUL,
    0xa0ab0bf00b5bf0a0UL, 0x78b4cc44ccf04478UL, 0x25f0d5bad54aba25UL, 0x4b753ee33e96e34bUL,
    0xa2ac0ef30e5ff3a2UL, 0x5d4419fe19bafe5dUL, 0x80db5bc05b1bc080UL, 0x0580858a850a8a05UL,
    0x3fd3ecadec7ead3fUL, 0x21fedfbcdf42bc21UL, 0x70a8d848d8e04870UL, 0xf1fd0c040cf904f1UL,
    0x63197adf7ac6df63UL, 0x772f58c158eec177UL, 0xaf309f759f4575afUL, 0x42e7a563a5846342UL,
    0x2070503050403020UL, 0xe5cb2e1a2ed11ae5UL, 0xfdef120e12e10efdUL, 0xbf08b76db7656dbfUL,
    0x8155d44cd4194c81UL, 0x18243c143c301418UL, 0x26795f355f4c3526UL, 0xc3b2712f719d2fc3UL,
    0xbe8638e13867e1beUL, 0x35c8fda2fd6aa235UL, 0x88c74fcc4f0bcc88UL, 0x2e654b394b5c392eUL,
    0x936af957f93d5793UL, 0x55580df20daaf255UL, 0xfc619d829de382fcUL, 0x7ab3c947c9f4477aUL,
    0xc827efacef8bacc8UL, 0xba8832e7326fe7baUL, 0x324f7d2b7d642b32UL, 0xe642a495a4d795e6UL,
    0xc03bfba0fb9ba0c0UL, 0x19aab398b3329819UL, 0x9ef668d16827d19eUL, 0xa322817f815d7fa3UL,
    0x44eeaa66aa886644UL, 0x54d6827e82a87e54UL, 0x3bdde6abe676ab3bUL, 0x0b959e839e16830bUL,
    0x8cc945ca4503ca8cUL, 0xc7bc7b297b9529c7UL, 0x6b056ed36ed6d36bUL, 0x286c443c44503c28UL,
    0xa72c8b798b5579a7UL, 0xbc813de23d63e2bcUL, 0x1631271d272c1d16UL, 0xad379a769a4176adUL,
    0xdb964d3b4dad3bdbUL, 0x649efa56fac85664UL, 0x74a6d24ed2e84e74UL, 0x1436221e22281e14UL,
    0x92e476db763fdb92UL, 0x0c121e0a1e180a0cUL, 0x48fcb46cb4906c48UL, 0xb88f37e4376be4b8UL,
    0x9f78e75de7255d9fUL, 0xbd0fb26eb2616ebdUL, 0x43692aef2a86ef43UL, 0xc435f1a6f193a6c4UL,
    0x39dae3a8e372a839UL, 0x31c6f7a4f762a431UL, 0xd38a593759bd37d3UL, 0xf274868b86ff8bf2UL,
    0xd583563256b132d5UL, 0x8b4ec543c50d438bUL, 0x6e85eb59ebdc596eUL, 0xda18c2b7c2afb7daUL,
    0x018e8f8c8f028c01UL, 0xb11dac64ac7964b1UL, 0x9cf16dd26d23d29cUL, 0x49723be03b92e049UL,
    0xd81fc7b4c7abb4d8UL, 0xacb915fa1543faacUL, 0xf3fa090709fd07f3UL, 0xcfa06f256f8525cfUL,
    0xca20eaafea8fafcaUL, 0xf47d898e89f38ef4UL, 0x476720e9208ee947UL, 0x1038281828201810UL,
    0x6f0b64d564ded56fUL, 0xf073838883fb88f0UL, 0x4afbb16fb1946f4aUL, 0x5cca967296b8725cUL,
    0x38546c246c702438UL, 0x575f08f108aef157UL, 0x732152c752e6c773UL, 0x9764f351f3355197UL,
    0xcbae6523658d23cbUL, 0xa125847c84597ca1UL, 0xe857bf9cbfcb9ce8UL, 0x3e5d6321637c213eUL,
    0x96ea7cdd7c37dd96UL, 0x611e7fdc7fc2dc61UL, 0x0d9c9186911a860dUL, 0x0f9b9485941e850fUL,
    0xe04bab90abdb90e0UL, 0x7cbac642c6f8427cUL, 0x712657c457e2c471UL, 0xcc29e5aae583aaccUL,
    0x90e373d8733bd890UL, 0x06090f050f0c0506UL, 0xf7f4030103f501f7UL, 0x1c2a36123638121cUL,
    0xc23cfea3fe9fa3c2UL, 0x6a8be15fe1d45f6aUL, 0xaebe10f91047f9aeUL, 0x69026bd06bd2d069UL,
    0x17bfa891a82e9117UL, 0x9971e858e8295899UL, 0x3a5369276974273aUL, 0x27f7d0b9d04eb927UL,
    0xd991483848a938d9UL, 0xebde351335cd13ebUL, 0x2be5ceb3ce56b32bUL, 0x2277553355443322UL,
    0xd204d6bbd6bfbbd2UL, 0xa9399070904970a9UL, 0x07878089800e8907UL, 0x33c1f2a7f266a733UL,
    0x2decc1b6c15ab62dUL, 0x3c5a66226678223cUL, 0x15b8ad92ad2a9215UL, 0xc9a96020608920c9UL,
    0x875cdb49db154987UL, 0xaab01aff1a4fffaaUL, 0x50d8887888a07850UL, 0xa52b8e7a8e517aa5UL,
    0x03898a8f8a068f03UL, 0x594a13f813b2f859UL, 0x09929b809b128009UL, 0x1a2339173934171aUL,
    0x651075da75cada65UL, 0xd784533153b531d7UL, 0x84d551c65113c684UL, 0xd003d3b8d3bbb8d0UL,
    0x82dc5ec35e1fc382UL, 0x29e2cbb0cb52b029UL, 0x5ac3997799b4775aUL, 0x1e2d3311333c111eUL,
    0x7b3d46cb46f6cb7bUL, 0xa8b71ffc1f4bfca8UL, 0x6d0c61d661dad66dUL, 0x2c624e3a4e583a2cUL,
};

inline ulong bswap64(ulong x)
{
    return as_ulong(as_uchar8(x).s76543210);
}

#define GROESTL_T(k, x) rotate(GROESTL_T0[(x)], (ulong)(64 - 8 * (k)) & 63UL)

// P (q = 0) or Q (q = 1) on eight columns.
inline void groestl_permute(ulong *a, int q)
{
    ulong t[8];
    for (uint r = 0; r < 10; ++r) {
        for (uint j = 0; j < 8; ++j) {
            const ulong rc = (ulong)((j << 4) ^ r);
            a[j] ^= q ? ~rc : rc << 56;
        }
        for (uint j = 0; j < 8; ++j) {
            ulong v = 0;
            for (uint k = 0; k < 8; ++k) {
                const uint shift = q ? (2 * k + 1 - (k >= 4 ? 9 : 0)) : k;
                v ^= GROESTL_T(k, (a[(j + shift) & 7] >> (56 - 8 * k)) & 0xFF);
            }
            t[j] = v;
        }
        for (uint j = 0; j < 8; ++j) {
            a[j] = t[j];
        }
    }
}

inline void groestl_compress(ulong *h, const ulong *m)
{
    ulong p[8], q[8];
    for (int j = 0; j < 8; ++j) {
        q[j] = m[j];
        p[j] = h[j] ^ m[j];
    }
    groestl_permute(p, 0);
    groestl_permute(q, 1);
    for (int j = 0; j < 8; ++j) {
        h[j] ^= p[j] ^ q[j];
    }
}

inline void groestl256_state(const ulong *s, uint *out)
{
    ulong h[8] = { 0, 0, 0, 0, 0, 0, 0, 256 };
    ulong m[8];

    for (int block = 0; block < 3; ++block) {
        for (int j = 0; j < 8; ++j) {
            m[j] = bswap64(s[block * 8 + j]);
        }
        groestl_compress(h, m);
    }

    m[0] = bswap64(s[24]);
    m[1] = 0x8000000000000000UL;
    for (int j = 2; j < 7; ++j) {
        m[j] = 0;
    }
    m[7] = 4;
    groestl_compress(h, m);

    ulong x[8];
    for (int j = 0; j < 8; ++j) {
        x[j] = h[j];
    }
    groestl_permute(x, 0);
    for (int j = 0; j < 4; ++j) {
        const ulong w  = bswap64(x[4 + j] ^ h[4 + j]);
        out[2 * j]     = (uint)w;
        out[2 * j + 1] = (uint)(w >> 32);
    }
}
