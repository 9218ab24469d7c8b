// The Ed25519 arithmetic and the CryptoNote key operations held against
// libsodium's group and scalar functions (a test oracle only).

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "corvex/chain/CryptoNoteKeys.h"
#include "corvex/chain/Ed25519.h"
#include "corvex/test_hex.h"
#include "corvex/runtime/Keccak.h"

using namespace corvex;

namespace {

using Bytes = std::vector<uint8_t>;

// The Ed25519 group order L, written little-endian; the tests use it as the smallest scalar that
// is out of range.
const char *const kL = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";


Bytes randomScalar()
{
    Bytes s(32);
    crypto_core_ed25519_scalar_random(s.data());
    return s;
}


// A random point of the main subgroup, from libsodium.
Bytes randomPoint()
{
    Bytes p(32);
    // A base-point multiple, so the point lies in the order-L subgroup that the derivation check
    // relies on.
    crypto_scalarmult_ed25519_base_noclamp(p.data(), randomScalar().data());
    return p;
}


// H(data) mod L by libsodium's reduction of the 64-byte widening.
Bytes oracleHashToScalar(const uint8_t *data, size_t size)
{
    // libsodium reduces 64 bytes, so the 32-byte hash fills the low half and the high half stays
    // zero.
    uint8_t wide[64] = {};
    keccakHash(data, static_cast<int>(size), wide, 32);
    Bytes out(32);
    crypto_core_ed25519_scalar_reduce(out.data(), wide);
    return out;
}


// c*P + r*G by libsodium.
Bytes oracleCommitment(const uint8_t *c, const uint8_t *pub, const uint8_t *r)
{
    // Uses EXPECT and not ASSERT because gtest's ASSERT works only in functions returning void.
    // libsodium returns nonzero for an invalid input point or an identity result.
    uint8_t cp[32], rg[32];
    Bytes sum(32);
    EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(cp, c, pub), 0);
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(rg, r), 0);
    EXPECT_EQ(crypto_core_ed25519_add(sum.data(), cp, rg), 0);
    return sum;
}


class CryptoNoteKeysTest : public ::testing::Test
{
protected:
    // libsodium must be initialised before any other call; a negative return means it failed.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

} // namespace


TEST_F(CryptoNoteKeysTest, ScalarsAgreeWithTheOracle)
{
    // Round 0 sets both inputs to all ones, the largest unreduced value 2^256 - 1.
    for (int i = 0; i < 200; ++i) {
        Bytes a(32), b(32), c = randomScalar(), d = randomScalar();
        randombytes_buf(a.data(), 32);   // unreduced, up to 2^256 - 1
        randombytes_buf(b.data(), 32);
        if (i == 0) {
            memset(a.data(), 0xff, 32);
            memset(b.data(), 0xff, 32);
        }

        uint8_t wide[64] = {}, expect[32], got[32];
        memcpy(wide, a.data(), 32);
        crypto_core_ed25519_scalar_reduce(expect, wide);
        memcpy(got, a.data(), 32);
        ed25519::scalarReduce32(got);
        ASSERT_EQ(test::toHex(got, 32), test::toHex(expect, 32)) << test::toHex(a.data(), 32);

        // The oracle's own addition drops the carry of unreduced inputs: the
        // whole sum, 64 bytes wide, goes to its reduction instead.
        uint8_t sum[64] = {};
        // Two values below 2^256 sum to less than 2^257, so the carry fits in byte 32.
        unsigned carry  = 0;
        for (int k = 0; k < 32; ++k) {
            carry  += unsigned(a[k]) + b[k];
            sum[k]  = static_cast<uint8_t>(carry);
            carry >>= 8;
        }
        sum[32] = static_cast<uint8_t>(carry);
        crypto_core_ed25519_scalar_reduce(expect, sum);
        ed25519::scalarAdd(got, a.data(), b.data());
        ASSERT_EQ(test::toHex(got, 32), test::toHex(expect, 32));

        crypto_core_ed25519_scalar_sub(expect, c.data(), d.data());
        ed25519::scalarSub(got, c.data(), d.data());
        ASSERT_EQ(test::toHex(got, 32), test::toHex(expect, 32));

        // c - a*b with a and b reduced.
        uint8_t ar[32], br[32], ab[32];
        memcpy(ar, got, 32);
        // wide still holds a from above, so ar is a mod L.
        crypto_core_ed25519_scalar_reduce(ar, wide);
        memcpy(br, d.data(), 32);
        crypto_core_ed25519_scalar_mul(ab, ar, br);
        crypto_core_ed25519_scalar_sub(expect, c.data(), ab);
        // scalarMulSub takes (out, a, b, c) and gives c - a*b.
        ed25519::scalarMulSub(got, ar, br, c.data());
        ASSERT_EQ(test::toHex(got, 32), test::toHex(expect, 32));
    }
}


TEST_F(CryptoNoteKeysTest, PublicKeysDerivationsAndDerivedKeysAgreeWithTheOracle)
{
    for (int i = 0; i < 50; ++i) {
        const Bytes secret = randomScalar();

        uint8_t pub[32], expect[32];
        ASSERT_TRUE(CryptoNoteKeys::secretToPublicKey(secret.data(), pub));
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(expect, secret.data()), 0);
        ASSERT_EQ(test::toHex(pub, 32), test::toHex(expect, 32));

        // D = 8 * a * P
        const Bytes other = randomPoint();
        uint8_t derivation[32], viewTag = 0;
        ASSERT_TRUE(CryptoNoteKeys::generateKeyDerivation(other.data(), secret.data(), derivation, &viewTag));
        uint8_t eight[32] = { 8 }, a8[32];
        // The oracle multiplies a by 8 mod L first. That gives the same point only because P has
        // order L.
        crypto_core_ed25519_scalar_mul(a8, secret.data(), eight);
        ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(expect, a8, other.data()), 0);
        ASSERT_EQ(test::toHex(derivation, 32), test::toHex(expect, 32));

        // Eight label bytes, 32 derivation bytes and a trailing 0, the varint for output index 0;
        // the view tag is the first hash byte.
        uint8_t tagInput[41] = { 'v', 'i', 'e', 'w', '_', 't', 'a', 'g' }, tagHash[32];
        memcpy(tagInput + 8, derivation, 32);
        keccakHash(tagInput, sizeof(tagInput), tagHash, 32);
        EXPECT_EQ(viewTag, tagHash[0]);

        // Derived keys for indexes whose varints take one, two and three bytes.
        const struct { uint64_t index; const char *varint; } indexes[] = { { 0, "00" }, { 128, "8001" }, { 20000, "a09c01" } };
        // Each derived scalar is H(derivation || varint(index)) mod L, added to the secret key
        // and, times G, to the public key.
        for (const auto &ix : indexes) {
            Bytes input(derivation, derivation + 32);
            const Bytes tail = test::fromHex(ix.varint);
            input.insert(input.end(), tail.begin(), tail.end());
            const Bytes scalar = oracleHashToScalar(input.data(), input.size());

            uint8_t derived[32];
            CryptoNoteKeys::deriveSecretKey(derivation, ix.index, secret.data(), derived);
            crypto_core_ed25519_scalar_add(expect, secret.data(), scalar.data());
            ASSERT_EQ(test::toHex(derived, 32), test::toHex(expect, 32)) << ix.index;

            uint8_t derivedPub[32], sg[32];
            ASSERT_TRUE(CryptoNoteKeys::derivePublicKey(derivation, ix.index, pub, derivedPub));
            ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sg, scalar.data()), 0);
            ASSERT_EQ(crypto_core_ed25519_add(expect, pub, sg), 0);
            ASSERT_EQ(test::toHex(derivedPub, 32), test::toHex(expect, 32));

            // The derived secret's public key is the derived public key.
            uint8_t check[32];
            ASSERT_TRUE(CryptoNoteKeys::secretToPublicKey(derived, check));
            ASSERT_EQ(test::toHex(check, 32), test::toHex(derivedPub, 32));
        }

        uint8_t view[32];
        // The view key is H(spend) mod L.
        CryptoNoteKeys::viewKeyFromSpendKey(secret.data(), view);
        ASSERT_EQ(test::toHex(view, 32), test::toHex(oracleHashToScalar(secret.data(), 32).data(), 32));
    }
}


TEST_F(CryptoNoteKeysTest, SignaturesVerifyBothWays)
{
    for (int i = 0; i < 20; ++i) {
        uint8_t pub[32], secret[32], hash[32], sig[64];
        CryptoNoteKeys::generateKeys(pub, secret);
        randombytes_buf(hash, sizeof(hash));

        // Ours, checked by ours and by the oracle's arithmetic.
        CryptoNoteKeys::generateSignature(hash, pub, secret, sig);
        EXPECT_TRUE(CryptoNoteKeys::checkSignature(hash, pub, sig));
        Bytes buf(hash, hash + 32);
        buf.insert(buf.end(), pub, pub + 32);
        // The signature is c || r. R' = c*P + r*G is rebuilt, and c must equal H(hash || P || R').
        const Bytes commitment = oracleCommitment(sig, pub, sig + 32);
        buf.insert(buf.end(), commitment.begin(), commitment.end());
        EXPECT_EQ(test::toHex(oracleHashToScalar(buf.data(), buf.size()).data(), 32), test::toHex(sig, 32));

        // Flipping the lowest, a middle and the highest hash bit must each break the signature.
        for (int bit : { 0, 77, 255 }) {
            uint8_t changed[32];
            memcpy(changed, hash, 32);
            changed[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
            EXPECT_FALSE(CryptoNoteKeys::checkSignature(changed, pub, sig));
        }

        // The oracle's, checked by ours: k random, R = kG, c = H(hash, P, R), r = k - c*x.
        uint8_t k[32], kg[32], theirs[64], cx[32];
        crypto_core_ed25519_scalar_random(k);
        crypto_scalarmult_ed25519_base_noclamp(kg, k);
        Bytes in(hash, hash + 32);
        in.insert(in.end(), pub, pub + 32);
        in.insert(in.end(), kg, kg + 32);
        const Bytes c = oracleHashToScalar(in.data(), in.size());
        memcpy(theirs, c.data(), 32);
        crypto_core_ed25519_scalar_mul(cx, c.data(), secret);
        crypto_core_ed25519_scalar_sub(theirs + 32, k, cx);
        EXPECT_TRUE(CryptoNoteKeys::checkSignature(hash, pub, theirs));
    }
}


TEST_F(CryptoNoteKeysTest, FailureRules)
{
    const Bytes l = test::fromHex(kL);
    Bytes lMinus1 = l;
    // ed becomes ec with no borrow, so lMinus1 is L - 1, the largest valid scalar.
    lMinus1[0] -= 1;
    const Bytes zero(32, 0);

    uint8_t pub[32];
    // L itself is refused as a secret, while L - 1 and 0 are accepted; 0 gives the identity,
    // encoded as y = 1.
    EXPECT_FALSE(CryptoNoteKeys::secretToPublicKey(l.data(), pub));
    EXPECT_TRUE(CryptoNoteKeys::secretToPublicKey(lMinus1.data(), pub));
    EXPECT_TRUE(CryptoNoteKeys::secretToPublicKey(zero.data(), pub));
    EXPECT_EQ(test::toHex(pub, 32), "01" + std::string(62, '0'));

    // Point encodings: y of p or more, y without an x, x = 0 with the sign bit.
    const struct { const char *bytes; bool valid; } points[] = {
        { "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false },   // y = p
        { "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false },   // y = p + 1
        { "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false },   // y = 2^255 - 1
        { "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false },   // y = -1, x = 0, sign set
        { "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true },    // y = -1, x = 0
        { "0100000000000000000000000000000000000000000000000000000000000080", false },   // y = 1, sign set
        { "0100000000000000000000000000000000000000000000000000000000000000", true },    // the identity
        { "0200000000000000000000000000000000000000000000000000000000000000", false },   // y = 2: no x
        { "0700000000000000000000000000000000000000000000000000000000000000", false },   // y = 7: no x
        { "5866666666666666666666666666666666666666666666666666666666666666", true },    // G
    };
    for (const auto &pt : points) {
        ed25519::Point p;
        EXPECT_EQ(ed25519::pointFromBytes(p, test::fromHex(pt.bytes).data()), pt.valid) << pt.bytes;
        // A valid encoding must come back unchanged when re-encoded.
        if (pt.valid) {
            uint8_t back[32];
            ed25519::pointToBytes(back, p);
            EXPECT_EQ(test::toHex(back, 32), pt.bytes);
        }
    }

    uint8_t derivation[32];
    // points[7] has y = 2, which has no x, so the derivation is refused.
    EXPECT_FALSE(
        CryptoNoteKeys::generateKeyDerivation(test::fromHex(points[7].bytes).data(), lMinus1.data(), derivation));
    // points[0] encodes y = p, which is refused as the base public key.
    EXPECT_FALSE(CryptoNoteKeys::derivePublicKey(derivation, 0, test::fromHex(points[0].bytes).data(), derivation));

    // Signatures: c zero, c or r of L, and a commitment that is the identity.
    uint8_t secret[32], hash[32] = { 1 }, sig[64];
    CryptoNoteKeys::generateKeys(pub, secret);
    CryptoNoteKeys::generateSignature(hash, pub, secret, sig);
    ASSERT_TRUE(CryptoNoteKeys::checkSignature(hash, pub, sig));

    uint8_t bad[64];
    memcpy(bad, sig, 64);
    // Three altered signatures: c set to zero, c set to L and r set to L.
    memset(bad, 0, 32);
    EXPECT_FALSE(CryptoNoteKeys::checkSignature(hash, pub, bad));
    memcpy(bad, sig, 64);
    memcpy(bad, l.data(), 32);
    EXPECT_FALSE(CryptoNoteKeys::checkSignature(hash, pub, bad));
    memcpy(bad, sig, 64);
    memcpy(bad + 32, l.data(), 32);
    EXPECT_FALSE(CryptoNoteKeys::checkSignature(hash, pub, bad));

    // r = -c*x makes c*P + r*G the identity.
    uint8_t c[32] = { 5 }, cx[32];
    crypto_core_ed25519_scalar_mul(cx, c, secret);
    memcpy(bad, c, 32);
    crypto_core_ed25519_scalar_negate(bad + 32, cx);
    EXPECT_FALSE(CryptoNoteKeys::checkSignature(hash, pub, bad));

    // Rejected by the group, the public key.
    EXPECT_FALSE(CryptoNoteKeys::checkSignature(hash, test::fromHex(points[7].bytes).data(), sig));
}


TEST_F(CryptoNoteKeysTest, DoubleMultiplicationAgreesWithTheOracle)
{
    for (int i = 0; i < 20; ++i) {
        const Bytes a = randomScalar(), b = randomScalar(), point = randomPoint();
        ed25519::Point p, r;
        ASSERT_TRUE(ed25519::pointFromBytes(p, point.data()));
        // Computes a*P + b*G, compared with the oracle's a*P + b*G.
        ed25519::doubleScalarMultBase(r, a.data(), p, b.data());
        uint8_t got[32];
        ed25519::pointToBytes(got, r);
        EXPECT_EQ(test::toHex(got, 32), test::toHex(oracleCommitment(a.data(), point.data(), b.data()).data(), 32));
    }
}
