#pragma once
// Bodies of the AES functions, written once over a round backend. Included only by the software
// and the hardware translation units, each instantiating them with its own backend.

#include "corvex/randomx/aes_hash.h"
#include "corvex/randomx/variant_config.h"

#include <emmintrin.h>

namespace randomx {
namespace {

// AesHash1R initial state, finalisation keys and AesGenerator1R keys, as little-endian words.
inline __m128i aesConstant(uint64_t lo, uint64_t hi) { return _mm_set_epi64x(int64_t(hi), int64_t(lo)); }

#define QS_AES_HASH_STATE0 aesConstant(0x9fa856de92b52c0dULL, 0xd7983aadcc82db47ULL)
#define QS_AES_HASH_STATE1 aesConstant(0x15c7b798338d996eULL, 0xace78057f59e125aULL)
#define QS_AES_HASH_STATE2 aesConstant(0xae62c7d06a770017ULL, 0xe8a07ce45079506bULL)
#define QS_AES_HASH_STATE3 aesConstant(0x07ad828d630a240cULL, 0x7e99494879a10005ULL)
#define QS_AES_HASH_XKEY0 aesConstant(0x8b24949ff6fa8389ULL, 0x0689020190dc56bfULL)
#define QS_AES_HASH_XKEY1 aesConstant(0x51f4e03c61b263d1ULL, 0xed18f99bee1043c6ULL)
#define QS_AES_GEN1R_KEY0 aesConstant(0x627166096daca553ULL, 0xb4f44917dbb5552bULL)
#define QS_AES_GEN1R_KEY1 aesConstant(0x846a710d6d7caf07ULL, 0x0da1dc4e1725d378ULL)
#define QS_AES_GEN1R_KEY2 aesConstant(0x9f947ec63f1262f1ULL, 0x3e20e345f4c0794fULL)
#define QS_AES_GEN1R_KEY3 aesConstant(0xb1ba317c6aef8135ULL, 0x4916915416314c88ULL)

inline void prefetchLine(const void *p) { __builtin_prefetch(p, 0, 0); }

template<class Aes>
void hashAes1Rx4Body(const void *input, size_t inputSize, void *hash)
{
    const __m128i *in  = static_cast<const __m128i *>(input);
    const __m128i *end = in + inputSize / sizeof(__m128i);

    __m128i s0 = QS_AES_HASH_STATE0;
    __m128i s1 = QS_AES_HASH_STATE1;
    __m128i s2 = QS_AES_HASH_STATE2;
    __m128i s3 = QS_AES_HASH_STATE3;

    for (; in < end; in += 4) {
        s0 = Aes::enc(s0, _mm_loadu_si128(in + 0));
        s1 = Aes::dec(s1, _mm_loadu_si128(in + 1));
        s2 = Aes::enc(s2, _mm_loadu_si128(in + 2));
        s3 = Aes::dec(s3, _mm_loadu_si128(in + 3));
    }

    const __m128i x0 = QS_AES_HASH_XKEY0;
    const __m128i x1 = QS_AES_HASH_XKEY1;
    s0 = Aes::enc(Aes::enc(s0, x0), x1);
    s1 = Aes::dec(Aes::dec(s1, x0), x1);
    s2 = Aes::enc(Aes::enc(s2, x0), x1);
    s3 = Aes::dec(Aes::dec(s3, x0), x1);

    __m128i *out = static_cast<__m128i *>(hash);
    _mm_storeu_si128(out + 0, s0);
    _mm_storeu_si128(out + 1, s1);
    _mm_storeu_si128(out + 2, s2);
    _mm_storeu_si128(out + 3, s3);
}

template<class Aes>
void fillAes1Rx4Body(void *state, size_t outputSize, void *buffer)
{
    __m128i *st  = static_cast<__m128i *>(state);
    __m128i *out = static_cast<__m128i *>(buffer);
    __m128i *end = out + outputSize / sizeof(__m128i);

    const __m128i k0 = QS_AES_GEN1R_KEY0;
    const __m128i k1 = QS_AES_GEN1R_KEY1;
    const __m128i k2 = QS_AES_GEN1R_KEY2;
    const __m128i k3 = QS_AES_GEN1R_KEY3;

    __m128i s0 = _mm_loadu_si128(st + 0);
    __m128i s1 = _mm_loadu_si128(st + 1);
    __m128i s2 = _mm_loadu_si128(st + 2);
    __m128i s3 = _mm_loadu_si128(st + 3);

    for (; out < end; out += 4) {
        s0 = Aes::dec(s0, k0);
        s1 = Aes::enc(s1, k1);
        s2 = Aes::dec(s2, k2);
        s3 = Aes::enc(s3, k3);
        _mm_storeu_si128(out + 0, s0);
        _mm_storeu_si128(out + 1, s1);
        _mm_storeu_si128(out + 2, s2);
        _mm_storeu_si128(out + 3, s3);
    }

    _mm_storeu_si128(st + 0, s0);
    _mm_storeu_si128(st + 1, s1);
    _mm_storeu_si128(st + 2, s2);
    _mm_storeu_si128(st + 3, s3);
}

template<class Aes>
void fillAes4Rx4Body(void *state, size_t outputSize, void *buffer)
{
    const __m128i *st = static_cast<const __m128i *>(state);
    __m128i *out      = static_cast<__m128i *>(buffer);
    __m128i *end      = out + outputSize / sizeof(__m128i);

    const __m128i *keys = reinterpret_cast<const __m128i *>(currentConfig.aesKeys);
    const __m128i k0 = _mm_load_si128(keys + 0);
    const __m128i k1 = _mm_load_si128(keys + 1);
    const __m128i k2 = _mm_load_si128(keys + 2);
    const __m128i k3 = _mm_load_si128(keys + 3);
    const __m128i k4 = _mm_load_si128(keys + 4);
    const __m128i k5 = _mm_load_si128(keys + 5);
    const __m128i k6 = _mm_load_si128(keys + 6);
    const __m128i k7 = _mm_load_si128(keys + 7);
    const __m128i mask = _mm_set1_epi64x(int64_t(ProgramMask));

    __m128i s0 = _mm_loadu_si128(st + 0);
    __m128i s1 = _mm_loadu_si128(st + 1);
    __m128i s2 = _mm_loadu_si128(st + 2);
    __m128i s3 = _mm_loadu_si128(st + 3);

    for (size_t block = 0; out < end; out += 4, ++block) {
        s0 = Aes::dec(Aes::dec(Aes::dec(Aes::dec(s0, k0), k1), k2), k3);
        s1 = Aes::enc(Aes::enc(Aes::enc(Aes::enc(s1, k0), k1), k2), k3);
        s2 = Aes::dec(Aes::dec(Aes::dec(Aes::dec(s2, k4), k5), k6), k7);
        s3 = Aes::enc(Aes::enc(Aes::enc(Aes::enc(s3, k4), k5), k6), k7);
        if (block < 2) {
            _mm_storeu_si128(out + 0, s0);
            _mm_storeu_si128(out + 1, s1);
            _mm_storeu_si128(out + 2, s2);
            _mm_storeu_si128(out + 3, s3);
        }
        else {
            _mm_storeu_si128(out + 0, _mm_and_si128(s0, mask));
            _mm_storeu_si128(out + 1, _mm_and_si128(s1, mask));
            _mm_storeu_si128(out + 2, _mm_and_si128(s2, mask));
            _mm_storeu_si128(out + 3, _mm_and_si128(s3, mask));
        }
    }
}

template<class Aes, int unroll>
void hashAndFillAes1Rx4Body(void *scratchpad, size_t scratchpadSize, void *hash, void *fillState)
{
    uint8_t *base    = static_cast<uint8_t *>(scratchpad);
    __m128i *st      = static_cast<__m128i *>(fillState);
    const size_t blocks = scratchpadSize / 64;

    __m128i h0 = QS_AES_HASH_STATE0;
    __m128i h1 = QS_AES_HASH_STATE1;
    __m128i h2 = QS_AES_HASH_STATE2;
    __m128i h3 = QS_AES_HASH_STATE3;

    const __m128i k0 = QS_AES_GEN1R_KEY0;
    const __m128i k1 = QS_AES_GEN1R_KEY1;
    const __m128i k2 = QS_AES_GEN1R_KEY2;
    const __m128i k3 = QS_AES_GEN1R_KEY3;

    __m128i f0 = _mm_loadu_si128(st + 0);
    __m128i f1 = _mm_loadu_si128(st + 1);
    __m128i f2 = _mm_loadu_si128(st + 2);
    __m128i f3 = _mm_loadu_si128(st + 3);

    // Blocks of the last PrefetchDistance bytes prefetch from the start, one line per block.
    size_t wrap = 0;
    auto prefetchAfter = [&](size_t block) {
        const size_t ahead = block * 64 + PrefetchDistance;
        if (ahead < scratchpadSize) {
            prefetchLine(base + ahead);
        }
        else {
            prefetchLine(base + wrap);
            wrap += 64;
        }
    };

    auto step = [&](size_t block) {
        __m128i *p = reinterpret_cast<__m128i *>(base + block * 64);
        h0 = Aes::enc(h0, _mm_loadu_si128(p + 0));
        h1 = Aes::dec(h1, _mm_loadu_si128(p + 1));
        h2 = Aes::enc(h2, _mm_loadu_si128(p + 2));
        h3 = Aes::dec(h3, _mm_loadu_si128(p + 3));
        f0 = Aes::dec(f0, k0);
        f1 = Aes::enc(f1, k1);
        f2 = Aes::dec(f2, k2);
        f3 = Aes::enc(f3, k3);
        _mm_storeu_si128(p + 0, f0);
        _mm_storeu_si128(p + 1, f1);
        _mm_storeu_si128(p + 2, f2);
        _mm_storeu_si128(p + 3, f3);
    };

    size_t block = 0;
    for (; block + unroll <= blocks; block += unroll) {
        for (int u = 0; u < unroll; ++u) {
            step(block + u);
        }
        for (int u = 0; u < unroll; ++u) {
            prefetchAfter(block + u);
        }
    }
    for (; block < blocks; ++block) {
        step(block);
        prefetchAfter(block);
    }

    const __m128i x0 = QS_AES_HASH_XKEY0;
    const __m128i x1 = QS_AES_HASH_XKEY1;
    h0 = Aes::enc(Aes::enc(h0, x0), x1);
    h1 = Aes::dec(Aes::dec(h1, x0), x1);
    h2 = Aes::enc(Aes::enc(h2, x0), x1);
    h3 = Aes::dec(Aes::dec(h3, x0), x1);

    __m128i *out = static_cast<__m128i *>(hash);
    _mm_storeu_si128(out + 0, h0);
    _mm_storeu_si128(out + 1, h1);
    _mm_storeu_si128(out + 2, h2);
    _mm_storeu_si128(out + 3, h3);

    _mm_storeu_si128(st + 0, f0);
    _mm_storeu_si128(st + 1, f1);
    _mm_storeu_si128(st + 2, f2);
    _mm_storeu_si128(st + 3, f3);
}

} // namespace
} // namespace randomx
