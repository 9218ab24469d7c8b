/*
 * Implements BLAKE2b as an init, update and final sequence, plus the one-shot and variable-length
 * forms built on it. A state is set up by one of three init calls and fed by updates that keep at
 * most one block buffered; final sets the finalisation flag, after which non-empty updates and
 * further finals return -1. Compression goes through blake2bCompressImpl and the long form's
 * chaining through blake2bHashImpl, so replacing those pointers changes every caller. Loads and
 * the digest copy assume a little-endian host.
 */
#include "corvex/randomx/blake2.h"

#include <cstring>

namespace randomx {

namespace {

constexpr uint64_t IV[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

constexpr uint8_t SIGMA[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

inline uint64_t load64(const void *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;   // little-endian host
}

inline void store32(void *p, uint32_t v) { memcpy(p, &v, 4); }

inline uint64_t rotr64(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// A failed initialisation first clears the state, so lastNode is 0 there.
void invalidate(Blake2bState *S)
{
    // update and final both test for a nonzero f[0], so setting it locks the state; final also
    // relies on it as the last-block flag that enters the compression.
    S->f[0] = ~0ULL;
    if (S->lastNode) {
        S->f[1] = ~0ULL;
    }
}

void incrementCounter(Blake2bState *S, uint64_t inc)
{
    // t is a 128-bit counter, low word first; the high word takes the carry when the low word
    // wraps, for example t[0] = 2^64 - 64 plus 128 gives 64 < 128, so t[1] grows by one.
    S->t[0] += inc;
    S->t[1] += (S->t[0] < inc);
}

int initWithWord(Blake2bState *S, size_t outlen, size_t keylen)
{
    memset(S, 0, sizeof(*S));
    // The first parameter word holds the digest length in byte 0, the key length in byte 1 and 1
    // in bytes 2 and 3; outlen 64 with no key gives 0x01010040.
    const uint64_t word = uint64_t(outlen) | (uint64_t(keylen) << 8) | (1ULL << 16) | (1ULL << 24);
    for (int i = 0; i < 8; ++i) {
        S->h[i] = IV[i];
    }
    S->h[0] ^= word;
    S->outlen = uint32_t(outlen);
    return 0;
}

} // namespace

Blake2bCompressFn blake2bCompressImpl = blake2b_compress;
Blake2bHashFn blake2bHashImpl         = blake2b;

void blake2b_compress(Blake2bState *S, const uint8_t *block)
{
    uint64_t m[16];
    uint64_t v[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = load64(block + i * 8);
    }
    for (int i = 0; i < 8; ++i) {
        v[i] = S->h[i];
    }
    v[8]  = IV[0];
    v[9]  = IV[1];
    v[10] = IV[2];
    v[11] = IV[3];
    // The byte counter and the finalisation flags enter the working state only through words 12 to
    // 15.
    v[12] = IV[4] ^ S->t[0];
    v[13] = IV[5] ^ S->t[1];
    v[14] = IV[6] ^ S->f[0];
    v[15] = IV[7] ^ S->f[1];

#define QS_B2_G(r, i, a, b, c, d)                 \
    do {                                          \
        a = a + b + m[SIGMA[r][2 * i + 0]];       \
        d = rotr64(d ^ a, 32);                    \
        c = c + d;                                \
        b = rotr64(b ^ c, 24);                    \
        a = a + b + m[SIGMA[r][2 * i + 1]];       \
        d = rotr64(d ^ a, 16);                    \
        c = c + d;                                \
        b = rotr64(b ^ c, 63);                    \
    } while (0)
#define QS_B2_ROUND(r)                               \
    do {                                             \
        QS_B2_G(r, 0, v[0], v[4], v[8], v[12]);      \
        QS_B2_G(r, 1, v[1], v[5], v[9], v[13]);      \
        QS_B2_G(r, 2, v[2], v[6], v[10], v[14]);     \
        QS_B2_G(r, 3, v[3], v[7], v[11], v[15]);     \
        QS_B2_G(r, 4, v[0], v[5], v[10], v[15]);     \
        QS_B2_G(r, 5, v[1], v[6], v[11], v[12]);     \
        QS_B2_G(r, 6, v[2], v[7], v[8], v[13]);      \
        QS_B2_G(r, 7, v[3], v[4], v[9], v[14]);      \
    } while (0)

    // Twelve rounds, with SIGMA rows 10 and 11 repeating rows 0 and 1.
    QS_B2_ROUND(0);
    QS_B2_ROUND(1);
    QS_B2_ROUND(2);
    QS_B2_ROUND(3);
    QS_B2_ROUND(4);
    QS_B2_ROUND(5);
    QS_B2_ROUND(6);
    QS_B2_ROUND(7);
    QS_B2_ROUND(8);
    QS_B2_ROUND(9);
    QS_B2_ROUND(10);
    QS_B2_ROUND(11);
#undef QS_B2_ROUND
#undef QS_B2_G

    // Feed-forward: both halves of the working state are XORed into the chaining value.
    for (int i = 0; i < 8; ++i) {
        S->h[i] ^= v[i] ^ v[i + 8];
    }
}

int blake2b_init(Blake2bState *S, size_t outlen)
{
    if (S == nullptr) {
        return -1;
    }
    if (outlen == 0 || outlen > BLAKE2B_OUTBYTES) {
        memset(S, 0, sizeof(*S));
        invalidate(S);
        return -1;
    }
    return initWithWord(S, outlen, 0);
}

int blake2b_init_key(Blake2bState *S, size_t outlen, const void *key, size_t keylen)
{
    if (S == nullptr) {
        return -1;
    }
    if (outlen == 0 || outlen > BLAKE2B_OUTBYTES || key == nullptr || keylen == 0 || keylen > BLAKE2B_KEYBYTES) {
        memset(S, 0, sizeof(*S));
        invalidate(S);
        return -1;
    }
    initWithWord(S, outlen, keylen);

    uint8_t block[BLAKE2B_BLOCKBYTES] = {};
    memcpy(block, key, keylen);
    // The zero-padded key becomes a full first block. update keeps an exactly full buffer
    // uncompressed, so the key block is compressed only by the next update or, for an empty
    // message, by final as the last block.
    blake2b_update(S, block, BLAKE2B_BLOCKBYTES);
    return 0;
}

int blake2b_init_param(Blake2bState *S, const Blake2bParam *P)
{
    if (S == nullptr || P == nullptr) {
        return -1;
    }
    memset(S, 0, sizeof(*S));
    for (int i = 0; i < 8; ++i) {
        // No length check is made here: the digest length is taken from parameter byte 0 as given.
        S->h[i] = IV[i] ^ load64(P->bytes + i * 8);
    }
    S->outlen = P->bytes[0];
    return 0;
}

int blake2b_update(Blake2bState *S, const void *input, size_t inlen)
{
    // Empty input succeeds before the null and finalisation checks, so blake2b accepts a null
    // input pointer with length 0.
    if (inlen == 0) {
        return 0;
    }
    if (S == nullptr || input == nullptr || S->f[0] != 0) {
        return -1;
    }

    const uint8_t *in = static_cast<const uint8_t *>(input);
    // The strict comparison keeps a full block buffered so final always has a block to mark as
    // last. With buflen 0, 128 bytes are only buffered; 129 bytes compress 128 and buffer 1.
    if (S->buflen + inlen > BLAKE2B_BLOCKBYTES) {
        const size_t fill = BLAKE2B_BLOCKBYTES - S->buflen;
        memcpy(S->buf + S->buflen, in, fill);
        incrementCounter(S, BLAKE2B_BLOCKBYTES);
        blake2bCompressImpl(S, S->buf);
        S->buflen = 0;
        in += fill;
        inlen -= fill;

        // Also strict, so a remaining exactly full block stays in the buffer.
        while (inlen > BLAKE2B_BLOCKBYTES) {
            incrementCounter(S, BLAKE2B_BLOCKBYTES);
            blake2bCompressImpl(S, in);
            in += BLAKE2B_BLOCKBYTES;
            inlen -= BLAKE2B_BLOCKBYTES;
        }
    }
    memcpy(S->buf + S->buflen, in, inlen);
    S->buflen += uint32_t(inlen);
    return 0;
}

int blake2b_final(Blake2bState *S, void *out, size_t outlen)
{
    // out must hold at least the length given at init, and only that many bytes are written.
    if (S == nullptr || out == nullptr || outlen < S->outlen || S->f[0] != 0) {
        return -1;
    }

    // Only the buffered bytes are added to the counter; the block is padded with zeros before the
    // last compression.
    incrementCounter(S, S->buflen);
    invalidate(S);
    memset(S->buf + S->buflen, 0, BLAKE2B_BLOCKBYTES - S->buflen);
    blake2bCompressImpl(S, S->buf);

    uint8_t buffer[BLAKE2B_OUTBYTES];
    memcpy(buffer, S->h, sizeof(buffer));   // little-endian host
    memcpy(out, buffer, S->outlen);
    return 0;
}

int blake2b(void *out, size_t outlen, const void *in, size_t inlen)
{
    if (out == nullptr || outlen == 0 || outlen > BLAKE2B_OUTBYTES || (in == nullptr && inlen > 0)) {
        return -1;
    }

    Blake2bState S;
    if (blake2b_init(&S, outlen) < 0 || blake2b_update(&S, in, inlen) < 0) {
        return -1;
    }
    return blake2b_final(&S, out, outlen);
}

int blake2b_long(void *pout, size_t outlen, const void *in, size_t inlen)
{
    // The length goes into a 32-bit prefix, so larger lengths are rejected.
    if (outlen == 0 || outlen > 0xFFFFFFFFULL || pout == nullptr) {
        return -1;
    }

    uint8_t *out = static_cast<uint8_t *>(pout);
    uint8_t prefix[4];
    store32(prefix, uint32_t(outlen));

    Blake2bState S;
    // Up to 64 bytes, H' is a single hash of the 4-byte little-endian length followed by the
    // input.
    if (outlen <= BLAKE2B_OUTBYTES) {
        if (blake2b_init(&S, outlen) < 0 || blake2b_update(&S, prefix, sizeof(prefix)) < 0 ||
            blake2b_update(&S, in, inlen) < 0) {
            return -1;
        }
        return blake2b_final(&S, out, outlen);
    }

    uint8_t v[BLAKE2B_OUTBYTES];
    if (blake2b_init(&S, BLAKE2B_OUTBYTES) < 0 || blake2b_update(&S, prefix, sizeof(prefix)) < 0 ||
        blake2b_update(&S, in, inlen) < 0 || blake2b_final(&S, v, BLAKE2B_OUTBYTES) < 0) {
        return -1;
    }
    // Longer outputs emit the first 32 bytes of each 64-byte link and rehash the link in place for
    // the next. For 100 bytes: 32 bytes are emitted, 68 remain; the link is rehashed and 32 more
    // are emitted, 36 remain; the final hash is 36 bytes long.
    memcpy(out, v, BLAKE2B_OUTBYTES / 2);
    out += BLAKE2B_OUTBYTES / 2;
    size_t remaining = outlen - BLAKE2B_OUTBYTES / 2;

    while (remaining > BLAKE2B_OUTBYTES) {
        blake2bHashImpl(v, BLAKE2B_OUTBYTES, v, BLAKE2B_OUTBYTES);
        memcpy(out, v, BLAKE2B_OUTBYTES / 2);
        out += BLAKE2B_OUTBYTES / 2;
        remaining -= BLAKE2B_OUTBYTES / 2;
    }

    uint8_t last[BLAKE2B_OUTBYTES];
    if (blake2bHashImpl(last, remaining, v, BLAKE2B_OUTBYTES) < 0) {
        return -1;
    }
    memcpy(out, last, remaining);
    return 0;
}

} // namespace randomx
