#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/String.h"

namespace corvex {

// One unit of work from a pool, a coin daemon or the benchmark: the blob to
// hash, its algorithm, the share target and what routes a found share back to
// the connection that produced the job. A plain value: each thread works on
// its own copy. Parsing setters return false on bad text and leave the job
// usable. diff and target always correspond: each is (2^64 - 1) divided by
// the other (0 when the divisor is 0).
class Job
{
public:
    static constexpr size_t kMaxBlobSize     = 408;   // array size; at most 407 bytes are used
    static constexpr size_t kMaxBlobHexSize  = 815;
    static constexpr size_t kSeedSize        = 32;
    static constexpr size_t kSignatureKeysSize = 64;
    static constexpr size_t kSignatureSize   = 64;

    // Signs a 32-byte hash with a key pair; the CryptoNote key code installs it.
    using SignatureFn = void (*)(const uint8_t *hash, const uint8_t *publicKey, const uint8_t *secretKey,
                                 uint8_t *signature);

    Job() = default;
    Job(bool nicehash, const Algorithm &algorithm, const String &clientId);

    Job(const Job &other)            = default;
    Job &operator=(const Job &other) = default;
    Job(Job &&other) noexcept;
    Job &operator=(Job &&other) noexcept;

    bool setBlob(const char *hex);
    bool setTarget(const char *hex);
    void setDiff(uint64_t diff);
    bool setSeedHash(const char *hex);
    void setSigKey(const char *hex);

    size_t nonceOffset() const { return nonceOffset(m_algorithm); }
    static size_t nonceOffset(const Algorithm &algorithm);
    uint32_t transactionCount() const;

    // Signs blob (its signature field after the nonce taken as zero) into a
    // 64-byte output; output may point into blob itself.
    void generateMinerSignature(const uint8_t *blob, size_t size, uint8_t *out) const;
    static void setSignatureFunction(SignatureFn fn);
    // Whether a signature function is installed: without one, signatures are
    // zeros that no pool accepts.
    static bool canSign();

    bool isEqual(const Job &other) const;
    bool isEqualBlob(const Job &other) const;
    bool isValid() const { return (m_size > 0 && m_diff > 0) || !m_poolWallet.isEmpty(); }

    bool operator==(const Job &other) const { return isEqual(other); }
    bool operator!=(const Job &other) const { return !isEqual(other); }

    const Algorithm &algorithm() const             { return m_algorithm; }
    bool isNicehash() const                        { return m_nicehash; }
    const std::vector<uint8_t> &seed() const       { return m_seed; }
    size_t size() const                            { return m_size; }
    const String &clientId() const                 { return m_clientId; }
    const String &extraNonce() const               { return m_extraNonce; }
    const String &id() const                       { return m_id; }
    const String &poolWallet() const               { return m_poolWallet; }
    uint32_t backend() const                       { return m_backend; }
    uint64_t diff() const                          { return m_diff; }
    uint64_t height() const                        { return m_height; }
    uint64_t target() const                        { return m_target; }
    const uint8_t *blob() const                    { return m_blob; }
    uint8_t *blob()                                { return m_blob; }
    uint8_t index() const                          { return m_index; }
    const uint8_t *signatureKeys() const           { return m_signatureKeys; }
    const uint8_t *ephPublicKey() const            { return m_signatureKeys; }
    const uint8_t *ephSecretKey() const            { return m_signatureKeys + 32; }
    bool hasMinerSignature() const                 { return m_hasMinerSignature; }
    uint32_t benchSize() const                     { return m_benchSize; }

    void setAlgorithm(const Algorithm &algorithm)  { m_algorithm = algorithm; }
    void setNicehash(bool nicehash)                { m_nicehash = nicehash; }
    void setClientId(const String &id)             { m_clientId = id; }
    void setExtraNonce(const String &extraNonce)   { m_extraNonce = extraNonce; }
    void setId(const String &id)                   { m_id = id; }
    void setPoolWallet(const String &poolWallet)   { m_poolWallet = poolWallet; }
    void setBackend(uint32_t backend)              { m_backend = backend; }
    void setHeight(uint64_t height)                { m_height = height; }
    void setIndex(uint8_t index)                   { m_index = index; }
    void setBenchSize(uint32_t size)               { m_benchSize = size; }

private:
    Algorithm m_algorithm;
    bool m_nicehash         = false;
    std::vector<uint8_t> m_seed;
    size_t m_size           = 0;
    String m_clientId;
    String m_extraNonce;
    String m_id;
    String m_poolWallet;
    uint32_t m_backend      = 0;
    uint64_t m_diff         = 0;
    uint64_t m_height       = 0;
    uint64_t m_target       = 0;
    uint8_t m_blob[kMaxBlobSize]{};
    uint8_t m_index         = 0;
    uint8_t m_signatureKeys[kSignatureKeysSize]{};
    bool m_hasMinerSignature = false;
    uint32_t m_benchSize    = 0;
};

} // namespace corvex
