/*
 * Ed25519-based key operations in CryptoNote form: hashing to scalars, public keys from secrets,
 * the view key from the spend key, shared derivations with a view tag, per-index derived keys,
 * fresh key pairs, and signing and checking a 32-byte hash. Every method works on 32-byte buffers
 * through the ed25519 helpers, Keccak and RandomSource. The derived secret and derived public key
 * share derivationInput, so for the same inputs they form a matching pair.
 */
#include "corvex/chain/CryptoNoteKeys.h"

#include <cstring>

#include "corvex/chain/Ed25519.h"
#include "corvex/runtime/Keccak.h"
#include "corvex/runtime/RandomSource.h"

namespace corvex {

namespace {

using namespace ed25519;

// The encoded identity point: a 1 followed by 31 zero bytes.
constexpr uint8_t kIdentity[32] = { 1 };


// D || varint(index), the input of a derived key's scalar.
size_t derivationInput(uint8_t buf[42], const uint8_t derivation[32], uint64_t index)
{
    // The 32 bytes of D plus a varint of at most 10 bytes fit the 42-byte buffer; index 300 adds
    // AC 02, giving a size of 34.
    memcpy(buf, derivation, 32);
    size_t size = 32;
    do {
        uint8_t byte = index & 0x7f;
        index >>= 7;
        if (index) {
            byte |= 0x80;
        }
        buf[size++] = byte;
    } while (index);

    return size;
}


void randomScalar(uint8_t out[32])
{
    RandomSource::fill(out, 32);
    scalarReduce32(out);
}

} // namespace


void CryptoNoteKeys::hashToScalar(const uint8_t *data, size_t size, uint8_t out[32])
{
    // Keccak-256 of the data, after which scalarReduce32 turns the digest into a scalar.
    keccakHash(data, static_cast<int>(size), out, 32);
    scalarReduce32(out);
}


bool CryptoNoteKeys::secretToPublicKey(const uint8_t secret[32], uint8_t pub[32])
{
    // A secret that fails scalarCheck gives false and leaves pub untouched.
    if (!scalarCheck(secret)) {
        return false;
    }

    Point p;
    scalarMultBase(p, secret);
    pointToBytes(pub, p);
    return true;
}


void CryptoNoteKeys::viewKeyFromSpendKey(const uint8_t spend[32], uint8_t view[32])
{
    hashToScalar(spend, 32, view);
}


bool CryptoNoteKeys::generateKeyDerivation(const uint8_t pub[32], const uint8_t secret[32], uint8_t derivation[32],
                                           uint8_t *viewTag)
{
    Point p;
    if (!pointFromBytes(p, pub)) {
        return false;
    }

    Point shared;
    scalarMult(shared, secret, p);
    // Multiplying by 8 is the cofactor step of a CryptoNote derivation.
    pointMul8(shared, shared);
    pointToBytes(derivation, shared);

    if (viewTag) {
        // The input is "view_tag" || D || varint(0), always for output index 0, and the tag is the
        // first byte of its digest.
        uint8_t input[41];
        memcpy(input, "view_tag", 8);
        memcpy(input + 8, derivation, 32);
        input[40] = 0;   // output index 0

        uint8_t hash[32];
        keccakHash(input, sizeof(input), hash, sizeof(hash));
        *viewTag = hash[0];
    }

    return true;
}


void CryptoNoteKeys::deriveSecretKey(const uint8_t derivation[32], uint64_t index, const uint8_t base[32],
                                     uint8_t out[32])
{
    uint8_t buf[42];
    uint8_t scalar[32];
    hashToScalar(buf, derivationInput(buf, derivation, index), scalar);
    // out = base + Hs(D || varint(index)), the secret that matches derivePublicKey's output for
    // the same inputs.
    scalarAdd(out, base, scalar);
}


bool CryptoNoteKeys::derivePublicKey(const uint8_t derivation[32], uint64_t index, const uint8_t base[32],
                                     uint8_t out[32])
{
    Point basePoint;
    if (!pointFromBytes(basePoint, base)) {
        return false;
    }

    uint8_t buf[42];
    uint8_t scalar[32];
    hashToScalar(buf, derivationInput(buf, derivation, index), scalar);

    Point sg, sum;
    scalarMultBase(sg, scalar);
    // B + Hs(D || varint(index))·G.
    pointAdd(sum, basePoint, sg);
    pointToBytes(out, sum);
    return true;
}


void CryptoNoteKeys::generateKeys(uint8_t pub[32], uint8_t secret[32])
{
    randomScalar(secret);

    Point p;
    scalarMultBase(p, secret);
    pointToBytes(pub, p);
}


void CryptoNoteKeys::generateSignature(const uint8_t hash[32], const uint8_t pub[32], const uint8_t secret[32],
                                       uint8_t signature[64])
{
    uint8_t *c = signature;
    uint8_t *r = signature + 32;

    // c = Hs(hash || pub || k·G); if c or r comes out zero, the loop retries with a fresh k.
    do {
        uint8_t k[32];
        randomScalar(k);

        Point commitment;
        scalarMultBase(commitment, k);

        uint8_t buf[96];
        memcpy(buf, hash, 32);
        memcpy(buf + 32, pub, 32);
        pointToBytes(buf + 64, commitment);
        hashToScalar(buf, sizeof(buf), c);

        if (scalarIsNonZero(c)) {
            scalarMulSub(r, c, secret, k);
        }
        else {
            memset(r, 0, 32);
        }
    } while (!scalarIsNonZero(c) || !scalarIsNonZero(r));
}


bool CryptoNoteKeys::checkSignature(const uint8_t hash[32], const uint8_t pub[32], const uint8_t signature[64])
{
    const uint8_t *c = signature;
    const uint8_t *r = signature + 32;

    Point p;
    // Rejects an undecodable key, scalars that fail scalarCheck, and a zero c.
    if (!pointFromBytes(p, pub) || !scalarCheck(c) || !scalarCheck(r) || !scalarIsNonZero(c)) {
        return false;
    }

    Point commitment;
    doubleScalarMultBase(commitment, c, p, r);

    uint8_t buf[96];
    memcpy(buf, hash, 32);
    memcpy(buf + 32, pub, 32);
    pointToBytes(buf + 64, commitment);
    // A commitment equal to the identity point is refused.
    if (memcmp(buf + 64, kIdentity, 32) == 0) {
        return false;
    }

    uint8_t challenge[32], diff[32];
    hashToScalar(buf, sizeof(buf), challenge);
    // The recomputed challenge and c are equal exactly when their difference is zero.
    scalarSub(diff, challenge, c);
    return !scalarIsNonZero(diff);
}

} // namespace corvex
