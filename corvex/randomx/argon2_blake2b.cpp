/*
 * Implements unkeyed BLAKE2b and the variable-length H' on top of it. init seeds the chaining
 * words from the IV and the output length. update buffers input and compresses every full 128-byte
 * block except the last one. final pads that last block with zeros, marks it final and compresses
 * it. Because final must see the last block, update holds back up to a full 128 bytes, even when
 * the input length is a multiple of 128. hashLong drives a fresh State for each digest, chaining
 * 64-byte digests for outputs longer than 64 bytes.
 */
#include "corvex/randomx/argon2_blake2b.h"

#include <cstring>

namespace argon2 {
namespace blake2 {

namespace {

constexpr uint64_t IV[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

inline uint64_t load64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;   // little-endian host
}

// n must be 1..63, because n of 0 would shift by 64, which is undefined. The callers here pass
// only 32, 24, 16 and 63.
inline uint64_t rotr64(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// Message schedule, written out per round so every index is a constant.
#define QS_A2B_G(a, b, c, d, x, y)      \
    do {                                \
        a = a + b + x;                  \
        d = rotr64(d ^ a, 32);          \
        c = c + d;                      \
        b = rotr64(b ^ c, 24);          \
        a = a + b + y;                  \
        d = rotr64(d ^ a, 16);          \
        c = c + d;                      \
        b = rotr64(b ^ c, 63);          \
    } while (0)

// One round is four column mixes followed by four diagonal mixes, each taking two message words
// picked by the sixteen indices.
#define QS_A2B_ROUND(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15) \
    do {                                                                                     \
        QS_A2B_G(v0, v4, v8, v12, m[s0], m[s1]);                                             \
        QS_A2B_G(v1, v5, v9, v13, m[s2], m[s3]);                                             \
        QS_A2B_G(v2, v6, v10, v14, m[s4], m[s5]);                                            \
        QS_A2B_G(v3, v7, v11, v15, m[s6], m[s7]);                                            \
        QS_A2B_G(v0, v5, v10, v15, m[s8], m[s9]);                                            \
        QS_A2B_G(v1, v6, v11, v12, m[s10], m[s11]);                                          \
        QS_A2B_G(v2, v7, v8, v13, m[s12], m[s13]);                                           \
        QS_A2B_G(v3, v4, v9, v14, m[s14], m[s15]);                                           \
    } while (0)

void compress(State *S, const uint8_t *block)
{
    uint64_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = load64(block + 8 * i);
    }
    uint64_t v0 = S->h[0], v1 = S->h[1], v2 = S->h[2], v3 = S->h[3];
    uint64_t v4 = S->h[4], v5 = S->h[5], v6 = S->h[6], v7 = S->h[7];
    uint64_t v8 = IV[0], v9 = IV[1], v10 = IV[2], v11 = IV[3];
    // The upper half of the working vector mixes in the 128-bit byte counter and the two
    // finalization flags, so the same block compresses differently at another offset or as the
    // last block.
    uint64_t v12 = IV[4] ^ S->t[0], v13 = IV[5] ^ S->t[1], v14 = IV[6] ^ S->f[0], v15 = IV[7] ^ S->f[1];

    // There are twelve rounds, and the last two reuse the schedules of the first two.
    QS_A2B_ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    QS_A2B_ROUND(14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3);
    QS_A2B_ROUND(11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4);
    QS_A2B_ROUND(7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8);
    QS_A2B_ROUND(9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13);
    QS_A2B_ROUND(2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9);
    QS_A2B_ROUND(12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11);
    QS_A2B_ROUND(13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10);
    QS_A2B_ROUND(6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5);
    QS_A2B_ROUND(10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0);
    QS_A2B_ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    QS_A2B_ROUND(14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3);

    // Feed-forward: both halves of the working vector are folded back into the chaining value.
    S->h[0] ^= v0 ^ v8;
    S->h[1] ^= v1 ^ v9;
    S->h[2] ^= v2 ^ v10;
    S->h[3] ^= v3 ^ v11;
    S->h[4] ^= v4 ^ v12;
    S->h[5] ^= v5 ^ v13;
    S->h[6] ^= v6 ^ v14;
    S->h[7] ^= v7 ^ v15;
}

#undef QS_A2B_ROUND
#undef QS_A2B_G

// Adds with carry into the 128-bit counter: if t[0] wraps, the sum is smaller than inc. Example:
// t[0] = 2^64 - 64 plus 128 gives 64, which is below 128, so t[1] gains 1.
void addToCounter(State *S, uint64_t inc)
{
    S->t[0] += inc;
    S->t[1] += (S->t[0] < inc);
}

} // namespace

int init(State *S, size_t outlen)
{
    if (S == nullptr) {
        return -1;
    }
    memset(S, 0, sizeof(*S));
    // The state is zeroed first, so a failed init leaves f[0] set and every later update or final
    // returns -1.
    if (outlen == 0 || outlen > 64) {
        S->f[0] = ~0ULL;
        return -1;
    }
    for (int i = 0; i < 8; ++i) {
        S->h[i] = IV[i];
    }
    // This is parameter block word 0: digest length, no key, fanout 1 and depth 1. For outlen 64
    // it XORs in 0x01010040.
    S->h[0] ^= uint64_t(outlen) | (1ULL << 16) | (1ULL << 24);
    S->outlen = uint32_t(outlen);
    return 0;
}

int update(State *S, const void *input, size_t inlen)
{
    if (inlen == 0) {
        return 0;
    }
    if (S == nullptr || input == nullptr || S->f[0] != 0) {
        return -1;
    }
    const uint8_t *in = static_cast<const uint8_t *>(input);
    // The test is strictly greater, so exactly filling the buffer does not compress it. Example:
    // buflen 0 and inlen 300 compress 128 bytes from the buffer and 128 in place, leaving 44 bytes
    // buffered.
    if (S->buflen + inlen > sizeof(S->buf)) {
        const size_t fill = sizeof(S->buf) - S->buflen;
        memcpy(S->buf + S->buflen, in, fill);
        addToCounter(S, sizeof(S->buf));
        compress(S, S->buf);
        S->buflen = 0;
        in += fill;
        inlen -= fill;
        while (inlen > sizeof(S->buf)) {
            addToCounter(S, sizeof(S->buf));
            compress(S, in);
            in += sizeof(S->buf);
            inlen -= sizeof(S->buf);
        }
    }
    memcpy(S->buf + S->buflen, in, inlen);
    S->buflen += uint32_t(inlen);
    return 0;
}

int final(State *S, void *out, size_t outlen)
{
    // f[0] set means already finalized or a failed init, so a second final is refused. out needs
    // room for at least the digest length, and only that many bytes are written.
    if (S == nullptr || out == nullptr || outlen < S->outlen || S->f[0] != 0) {
        return -1;
    }
    // The counter counts real bytes only, so the zero padding added below is not counted.
    addToCounter(S, S->buflen);
    S->f[0] = ~0ULL;
    memset(S->buf + S->buflen, 0, sizeof(S->buf) - S->buflen);
    compress(S, S->buf);
    uint8_t bytes[64];
    memcpy(bytes, S->h, sizeof(bytes));   // little-endian host
    memcpy(out, bytes, S->outlen);
    return 0;
}

int hashLong(void *pout, size_t outlen, const void *in, size_t inlen)
{
    if (pout == nullptr || outlen == 0 || outlen > 0xFFFFFFFFULL) {
        return -1;
    }
    uint8_t *out = static_cast<uint8_t *>(pout);
    const uint32_t len32 = uint32_t(outlen);
    uint8_t prefix[4];
    // The output length is prefixed as four bytes in host order, which is little-endian here.
    memcpy(prefix, &len32, 4);

    State S;
    // A short output is a single BLAKE2b digest of the requested length.
    if (outlen <= 64) {
        if (init(&S, outlen) < 0 || update(&S, prefix, 4) < 0 || update(&S, in, inlen) < 0) {
            return -1;
        }
        return final(&S, out, outlen);
    }

    uint8_t v[64];
    if (init(&S, 64) < 0 || update(&S, prefix, 4) < 0 || update(&S, in, inlen) < 0 || final(&S, v, 64) < 0) {
        return -1;
    }
    // For a long output, each 64-byte digest contributes its first 32 bytes, and the next digest
    // hashes the whole previous one. Example: outlen 1024 writes 32 bytes, then 29 loop rounds of
    // 32, leaving 64 for the last digest: 32 + 928 + 64.
    memcpy(out, v, 32);
    out += 32;
    size_t remaining = outlen - 32;
    while (remaining > 64) {
        init(&S, 64);
        update(&S, v, 64);
        final(&S, v, 64);
        memcpy(out, v, 32);
        out += 32;
        remaining -= 32;
    }
    // remaining is now in 33..64, so this last digest has exactly the leftover length and is
    // written whole.
    init(&S, remaining);
    update(&S, v, 64);
    return final(&S, out, remaining);
}

} // namespace blake2
} // namespace argon2
