#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

// The CryptoNote key operations on the Ed25519 group: public keys of secret
// keys, the view key of a spend key, key derivations and derived keys, and
// signatures. Keys, derivations and scalars are 32 bytes, signatures 64
// (c then r). H is Keccak-256 with the original padding; output indexes
// enter hashes as varints. Failures are return values only; nothing is
// logged. Every operation may run on any thread (generateSignature runs on
// the hashing threads); the random bytes come from the system's secure
// random source.
class CryptoNoteKeys
{
public:
    // H(data) mod L.
    static void hashToScalar(const uint8_t *data, size_t size, uint8_t out[32]);

    // False when the secret is not below L.
    static bool secretToPublicKey(const uint8_t secret[32], uint8_t pub[32]);
    // H(spend key) mod L.
    static void viewKeyFromSpendKey(const uint8_t spend[32], uint8_t view[32]);
    // 8 * secret * P; with viewTag, the first byte of H("view_tag" || D || 0).
    // False when the public key does not decode. The secret must be reduced.
    static bool generateKeyDerivation(const uint8_t pub[32], const uint8_t secret[32], uint8_t derivation[32],
                                      uint8_t *viewTag = nullptr);
    // base + H(D || varint(index)) mod L; the base is not checked.
    static void deriveSecretKey(const uint8_t derivation[32], uint64_t index, const uint8_t base[32], uint8_t out[32]);
    // base + H(D || varint(index)) * G; false when the base does not decode.
    static bool derivePublicKey(const uint8_t derivation[32], uint64_t index, const uint8_t base[32], uint8_t out[32]);
    static void generateKeys(uint8_t pub[32], uint8_t secret[32]);

    // Signs a 32-byte hash; the public key is not checked against the secret.
    static void generateSignature(const uint8_t hash[32], const uint8_t pub[32], const uint8_t secret[32],
                                  uint8_t signature[64]);
    static bool checkSignature(const uint8_t hash[32], const uint8_t pub[32], const uint8_t signature[64]);
};

} // namespace corvex
