#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <rapidjson/document.h>

#include "corvex/runtime/Coin.h"

namespace corvex {

class String;

// A CryptoNote block template read once: it must be a block whose miner
// (coinbase) transaction is the only one carried in full, with one input
// and one output (Zephyr: at least two), and an extra field made only of
// the transaction public key, extra nonces and merge-mining tags. parse()
// records where the parts the miner needs lie; on request it computes the
// miner transaction's hash, the transaction tree's root and the miner
// transaction's branch. Every length and count in the blob is checked
// against its end before use. Byte ranges point into the owned blob and
// stay valid until the next parse. Wownero from major version 18 carries a
// miner signature and a vote after the nonce; Zephyr has 120 more header
// bytes and its own output layout. One owner, no locking.
class BlockTemplateData
{
public:
    using Hash = std::array<uint8_t, 32>;

    struct Range
    {
        uint32_t offset = 0;
        uint32_t size   = 0;
        bool isEmpty() const { return size == 0; }
    };

    // False for fewer than 76 bytes (152 hex digits), bad hex, a value that
    // is not a string, a broken layout rule or a read past the end. After a
    // failure the record must not be used until a parse succeeds.
    bool parse(const std::vector<uint8_t> &blob, const Coin &coin, bool hashes = false);
    bool parse(const char *hex, size_t size, const Coin &coin, bool hashes = false);
    bool parse(const rapidjson::Value &value, const Coin &coin, bool hashes = false);
    bool parse(const String &hex, const Coin &coin, bool hashes = false);

    // H(H(prefix) || H(0x00) || 32 zero bytes): the hash of a coinbase
    // transaction with ring-signature type 0.
    static void minerTxHash(const uint8_t *begin, const uint8_t *end, uint8_t hash[32]);
    // The tree root after the miner transaction changed: its hash folded with the branch.
    static void rootHashFromBranch(const uint8_t *begin, const uint8_t *end, const std::vector<Hash> &branch,
                                   uint8_t root[32]);
    // minerTxBranch and rootHash from hashes.
    void computeHashes();
    // The header, the root and the transaction count + 1 as a varint.
    void hashingBlob(std::vector<uint8_t> &out) const;

    const std::vector<uint8_t> &blob() const         { return m_blob; }
    const uint8_t *at(const Range &range) const      { return m_blob.data() + range.offset; }
    const Coin &coin() const                         { return m_coin; }
    uint32_t nonceOffset() const                     { return m_nonceOffset; }
    uint32_t minerTxOffset() const                   { return m_minerTxOffset; }
    uint32_t minerTxPrefixEnd() const                { return m_minerTxPrefixEnd; }
    uint32_t outputKeyOffset() const                 { return m_outputKeyOffset; }
    uint32_t extraOffset() const                     { return m_extraOffset; }
    uint32_t txPublicKeyOffset() const               { return m_txPublicKeyOffset; }
    uint32_t extraNonceOffset() const                { return m_extraNonceOffset; }
    uint32_t mergeMiningTagOffset() const            { return m_mergeMiningTagOffset; }
    uint8_t majorVersion() const                     { return m_majorVersion; }
    uint8_t minorVersion() const                     { return m_minorVersion; }
    uint64_t timestamp() const                       { return m_timestamp; }
    const Range &previousId() const                  { return m_previousId; }
    const Range &minerSignature() const              { return m_minerSignature; }
    uint16_t vote() const                            { return m_vote; }
    uint64_t txVersion() const                       { return m_txVersion; }
    uint64_t unlockTime() const                      { return m_unlockTime; }
    uint64_t inputCount() const                      { return m_inputCount; }
    uint8_t inputType() const                        { return m_inputType; }
    uint64_t height() const                          { return m_height; }
    uint64_t outputCount() const                     { return m_outputCount; }
    uint64_t amount() const                          { return m_amount; }
    uint8_t outputType() const                       { return m_outputType; }
    const Range &outputKey() const                   { return m_outputKey; }
    uint8_t viewTag() const                          { return m_viewTag; }
    uint64_t extraSize() const                       { return m_extraSize; }
    const Range &extraNonce() const                  { return m_extraNonce; }
    const Range &mergeMiningTag() const              { return m_mergeMiningTag; }
    uint64_t txCount() const                         { return m_txCount; }
    const std::vector<Hash> &hashes() const          { return m_hashes; }
    const std::vector<Hash> &minerTxBranch() const   { return m_minerTxBranch; }
    const Hash &rootHash() const                     { return m_rootHash; }

private:
    bool parseBlob(bool hashes);

    std::vector<uint8_t> m_blob;
    Coin m_coin;
    uint32_t m_nonceOffset          = 0;
    uint32_t m_minerTxOffset        = 0;
    uint32_t m_minerTxPrefixEnd     = 0;
    uint32_t m_outputKeyOffset      = 0;
    uint32_t m_extraOffset          = 0;
    uint32_t m_txPublicKeyOffset    = 0;
    uint32_t m_extraNonceOffset     = 0;
    uint32_t m_mergeMiningTagOffset = 0;
    uint8_t m_majorVersion          = 0;
    uint8_t m_minorVersion          = 0;
    uint64_t m_timestamp            = 0;
    Range m_previousId;
    Range m_minerSignature;
    uint16_t m_vote                 = 0;
    uint64_t m_txVersion            = 0;
    uint64_t m_unlockTime           = 0;
    uint64_t m_inputCount           = 0;
    uint8_t m_inputType             = 0;
    uint64_t m_height               = 0;
    uint64_t m_outputCount          = 0;
    uint64_t m_amount               = 0;
    uint8_t m_outputType            = 0;
    Range m_outputKey;
    uint8_t m_viewTag               = 0;
    uint64_t m_extraSize            = 0;
    Range m_extraNonce;
    Range m_mergeMiningTag;
    uint64_t m_txCount              = 0;
    std::vector<Hash> m_hashes;
    std::vector<Hash> m_minerTxBranch;
    Hash m_rootHash{};
};

} // namespace corvex
