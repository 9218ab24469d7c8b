/*
 * Holds one mining job decoded from hex: blob, target and difficulty, seed and signature keys.
 * Target and difficulty are kept as a pair through toDiff, so setting either rewrites the other.
 * The nonce offset depends on the algorithm family; setBlob uses it to detect nicehash blobs, and
 * signing uses it to find the bytes cleared before hashing. A process-wide signature function
 * produces miner signatures, which are zeros while none is set.
 */
#include "corvex/network/Job.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "corvex/runtime/HexCodec.h"
#include "corvex/runtime/Keccak.h"

namespace corvex {

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

Job::SignatureFn signatureFn = nullptr;

// Each minimum equals the family's nonce offset plus its nonce width (32+8, 76+4, 39+4), so an
// accepted blob always holds the whole nonce.
size_t minBlobSize(const Algorithm &algorithm)
{
    switch (algorithm.family()) {
    case Algorithm::FAMILY_KAWPOW:
        return 40;

    case Algorithm::FAMILY_GHOSTRIDER:
        return 80;

    default:
        break;
    }

    return 43;
}


// Used both ways, target to difficulty and back; zero gives zero instead of dividing. Example:
// target kMax64/1000 = 18446744073709551 gives 1000.
uint64_t toDiff(uint64_t target)
{
    return target ? kMax64 / target : 0;
}


// Little-endian, count at most 8.
uint64_t readLE(const uint8_t *bytes, size_t count)
{
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value |= uint64_t(bytes[i]) << (8 * i);
    }

    return value;
}

} // namespace


Job::Job(bool nicehash, const Algorithm &algorithm, const String &clientId) :
    m_algorithm(algorithm),
    m_nicehash(nicehash),
    m_clientId(clientId)
{
}


Job::Job(Job &&other) noexcept
{
    *this = std::move(other);
}


Job &Job::operator=(Job &&other) noexcept
{
    if (this == &other) {
        return *this;
    }

    m_algorithm         = other.m_algorithm;
    m_nicehash          = other.m_nicehash;
    m_seed              = std::move(other.m_seed);
    m_size              = other.m_size;
    m_clientId          = std::move(other.m_clientId);
    m_extraNonce        = std::move(other.m_extraNonce);
    m_id                = std::move(other.m_id);
    m_poolWallet        = std::move(other.m_poolWallet);
    m_backend           = other.m_backend;
    m_diff              = other.m_diff;
    m_height            = other.m_height;
    m_target            = other.m_target;
    memcpy(m_blob, other.m_blob, sizeof(m_blob));
    m_index             = other.m_index;
    memcpy(m_signatureKeys, other.m_signatureKeys, sizeof(m_signatureKeys));
    m_hasMinerSignature = other.m_hasMinerSignature;
    m_benchSize         = other.m_benchSize;

    // The moved-from job keeps its other fields but reports size 0 and no seed.
    other.m_algorithm = Algorithm();
    other.m_size      = 0;
    other.m_diff      = 0;
    other.m_seed.clear();

    return *this;
}


bool Job::setBlob(const char *hex)
{
    if (!hex) {
        return false;
    }

    const size_t length = strlen(hex);
    if (length % 2 != 0 || length > kMaxBlobHexSize) {
        return false;
    }

    const size_t size = length / 2;
    if (size < minBlobSize(m_algorithm)) {
        return false;
    }

    // Decoded aside so a bad digit leaves the current blob intact.
    uint8_t blob[kMaxBlobSize]{};
    if (!HexCodec::decode(blob, sizeof(blob), hex, length)) {
        return false;
    }

    // The whole buffer is copied, so bytes past the new size are zero rather than left over from
    // the old blob.
    memcpy(m_blob, blob, sizeof(m_blob));

    const size_t offset = nonceOffset();
    // Non-zero nonce bytes in the blob turn on nicehash; the flag is never cleared here.
    if (!m_nicehash && readLE(m_blob + offset, 4) != 0) {
        m_nicehash = true;
    }

    m_size = size;

    return true;
}


bool Job::setTarget(const char *hex)
{
    if (!hex) {
        return false;
    }

    std::vector<uint8_t> bytes;
    if (!HexCodec::decode(bytes, hex, strlen(hex))) {
        return false;
    }

    if (bytes.size() == 8) {
        m_target = readLE(bytes.data(), 8);
    }
    else if (bytes.size() == 4) {
        // The compact form is widened through its difficulty, not shifted.
        const auto t = static_cast<uint32_t>(readLE(bytes.data(), 4));
        // Example: compact 4294967 gives q = 4294967295/4294967 = 1000, so target kMax64/1000 and
        // difficulty 1000. Zero yields target and difficulty 0.
        const uint32_t q = t ? std::numeric_limits<uint32_t>::max() / t : 0;
        m_target = q ? kMax64 / q : 0;
    }
    else {
        return false;
    }

    m_diff = toDiff(m_target);

    return true;
}


void Job::setDiff(uint64_t diff)
{
    m_diff   = diff;
    m_target = toDiff(diff);
}


bool Job::setSeedHash(const char *hex)
{
    // Cleared first, so any failed call leaves the job with no seed.
    m_seed.clear();

    if (!hex || strlen(hex) != kSeedSize * 2) {
        return false;
    }

    std::vector<uint8_t> seed;
    if (!HexCodec::decode(seed, hex, kSeedSize * 2)) {
        return false;
    }

    m_seed = std::move(seed);

    return true;
}


void Job::setSigKey(const char *hex)
{
    // A wrong length or bad digit leaves the keys and the signature flag as they were.
    if (!hex || strlen(hex) != kSignatureKeysSize * 2) {
        return;
    }

    uint8_t keys[kSignatureKeysSize];
    if (!HexCodec::decode(keys, sizeof(keys), hex, kSignatureKeysSize * 2)) {
        return;
    }

    memcpy(m_signatureKeys, keys, sizeof(keys));
    m_hasMinerSignature = true;
}


size_t Job::nonceOffset(const Algorithm &algorithm)
{
    switch (algorithm.family()) {
    case Algorithm::FAMILY_KAWPOW:
        return 32;

    case Algorithm::FAMILY_GHOSTRIDER:
        return 76;

    default:
        break;
    }

    return 39;
}


uint32_t Job::transactionCount() const
{
    const uint32_t top = static_cast<uint32_t>(m_algorithm.id()) >> 24;
    if (top != 'c' && m_algorithm.family() != Algorithm::FAMILY_RANDOM_X) {
        return 0;
    }

    // The count is read only when the blob ends within 4 bytes after the offset.
    const size_t offset = m_algorithm.id() == Algorithm::RX_WOW ? 141 : 75;
    if (m_size <= offset || m_size > offset + 4) {
        return 0;
    }

    uint32_t count = 0;
    // 7 bits per byte, lowest first, while the high bit is set: bytes 0x85 0x01 give 5 | 1<<7 =
    // 133.
    for (size_t i = offset, shift = 0; i < m_size; ++i, shift += 7) {
        count |= uint32_t(m_blob[i] & 0x7f) << shift;
        if ((m_blob[i] & 0x80) == 0) {
            break;
        }
    }

    return count;
}


void Job::generateMinerSignature(const uint8_t *blob, size_t size, uint8_t *out) const
{
    uint8_t copy[kMaxBlobSize]{};
    size = size < kMaxBlobSize ? size : kMaxBlobSize;
    memcpy(copy, blob, size);

    // The signature area starts after the nonce (8 bytes for KawPow, 4 otherwise) and is zeroed in
    // the copy, so the hash does not depend on it.
    const size_t start = nonceOffset() + (m_algorithm.family() == Algorithm::FAMILY_KAWPOW ? 8 : 4);
    if (start < kMaxBlobSize) {
        memset(copy + start, 0, std::min(kSignatureSize, kMaxBlobSize - start));
    }

    uint8_t hash[32];
    // Only size bytes are hashed, capped at kMaxBlobSize above.
    keccakHash(copy, static_cast<int>(size), hash, sizeof(hash));

    if (signatureFn) {
        signatureFn(hash, ephPublicKey(), ephSecretKey(), out);
    }
    else {
        memset(out, 0, kSignatureSize);
    }
}


void Job::setSignatureFunction(SignatureFn fn)
{
    signatureFn = fn;
}


bool Job::canSign()
{
    return signatureFn != nullptr;
}


bool Job::isEqual(const Job &other) const
{
    // Difficulty and seed are not compared; the blob check covers only m_size bytes.
    return m_id == other.m_id && m_clientId == other.m_clientId && m_target == other.m_target && isEqualBlob(other);
}


bool Job::isEqualBlob(const Job &other) const
{
    return m_size == other.m_size && memcmp(m_blob, other.m_blob, m_size) == 0;
}

} // namespace corvex
