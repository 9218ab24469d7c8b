#pragma once
// AES building blocks of CryptoNight: the S-box and the four round tables (constant data), the
// AES-256 key schedule cut to ten round keys, and the CryptoNight round
// MixColumns(ShiftRows(SubBytes(x))) ^ key in a table form and an AES-NI form.
// The AES-NI form needs the aes target; only translation units built with it may call it.

#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace corvex {
namespace cnaes {

constexpr uint8_t gmul2(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00)); }

constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) {
            r ^= a;
        }
        a = gmul2(a);
        b >>= 1;
    }
    return r;
}

struct Sbox
{
    uint8_t v[256];
};

// FIPS-197 S-box: multiplicative inverse followed by the affine map.
constexpr Sbox makeSbox()
{
    Sbox s{};
    for (int x = 0; x < 256; ++x) {
        uint8_t inv = 0;
        if (x != 0) {
            for (int y = 1; y < 256; ++y) {
                if (gmul(uint8_t(x), uint8_t(y)) == 1) {
                    inv = uint8_t(y);
                    break;
                }
            }
        }
        uint8_t r = inv;
        uint8_t b = inv;
        for (int i = 0; i < 4; ++i) {
            b = uint8_t((b << 1) | (b >> 7));
            r ^= b;
        }
        s.v[x] = uint8_t(r ^ 0x63);
    }
    return s;
}

struct RoundTables
{
    uint32_t t[4][256];
};

// T0[x] = 2S, S, S, 3S from the lowest byte up; Tt is T0 rotated left by 8t bits.
constexpr RoundTables makeRoundTables(const Sbox &s)
{
    RoundTables r{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t v = s.v[x];
        const uint32_t w = uint32_t(gmul2(v)) | (uint32_t(v) << 8) | (uint32_t(v) << 16) | (uint32_t(gmul(v, 3)) << 24);
        r.t[0][x] = w;
        r.t[1][x] = (w << 8) | (w >> 24);
        r.t[2][x] = (w << 16) | (w >> 16);
        r.t[3][x] = (w << 24) | (w >> 8);
    }
    return r;
}

inline constexpr Sbox kSbox = makeSbox();
alignas(64) inline constexpr RoundTables kTables = makeRoundTables(kSbox);

inline uint32_t subWord(uint32_t w)
{
    return uint32_t(kSbox.v[w & 0xff]) | (uint32_t(kSbox.v[(w >> 8) & 0xff]) << 8) |
           (uint32_t(kSbox.v[(w >> 16) & 0xff]) << 16) | (uint32_t(kSbox.v[w >> 24]) << 24);
}

// The AES-256 key schedule of the 32-byte key, stopped after 40 words: ten round keys k0..k9,
// k0 and k1 being the key halves. Words are little-endian.
inline void AESExpandKey256(const uint8_t *key, uint32_t rk[40])
{
    static constexpr uint32_t rcon[5] = {0, 0x01, 0x02, 0x04, 0x08};
    for (int i = 0; i < 8; ++i) {
        std::memcpy(&rk[i], key + 4 * i, 4);
    }
    for (int i = 8; i < 40; ++i) {
        uint32_t t = rk[i - 1];
        if (i % 8 == 0) {
            t = subWord((t >> 8) | (t << 24)) ^ rcon[i / 8];
        }
        else if (i % 8 == 4) {
            t = subWord(t);
        }
        rk[i] = rk[i - 8] ^ t;
    }
}

// Table form of one round on four little-endian column words.
inline void softRound(const uint32_t x[4], const uint32_t key[4], uint32_t out[4])
{
    const auto &T = kTables.t;
    for (int c = 0; c < 4; ++c) {
        out[c] = T[0][x[c] & 0xff] ^ T[1][(x[(c + 1) & 3] >> 8) & 0xff] ^ T[2][(x[(c + 2) & 3] >> 16) & 0xff] ^
                 T[3][x[(c + 3) & 3] >> 24] ^ key[c];
    }
}

inline __m128i softAesRound(__m128i in, __m128i key)
{
    alignas(16) uint32_t x[4];
    alignas(16) uint32_t k[4];
    alignas(16) uint32_t o[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(x), in);
    _mm_store_si128(reinterpret_cast<__m128i *>(k), key);
    softRound(x, k, o);
    return _mm_load_si128(reinterpret_cast<const __m128i *>(o));
}

// One round on each of eight blocks with one key, block 0 first.
inline void softAesRound8(__m128i b[8], __m128i key)
{
    for (int j = 0; j < 8; ++j) {
        b[j] = softAesRound(b[j], key);
    }
}

// Byte-by-byte FIPS-197 round, kept to check the table and AES-NI forms.
void plainAesRound(const uint8_t in[16], const uint8_t key[16], uint8_t out[16]);

// Forms compiled in their own translation units: the AES-NI one with the aes target.
void hwAesRoundBlock(const uint8_t in[16], const uint8_t key[16], uint8_t out[16]);
void softAesRoundBlock(const uint8_t in[16], const uint8_t key[16], uint8_t out[16]);

// True when the processor executes AES-NI.
bool hasHardwareAes();

} // namespace cnaes
} // namespace corvex
