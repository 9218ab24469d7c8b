#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvex/test_hex.h"

namespace corvex {
namespace test {

using Bytes = std::vector<uint8_t>;

Bytes varint(uint64_t n);
void append(Bytes &to, const Bytes &more);

// A block template in the plain layout (Wownero's from major version 18
// with a signature field), part by part, so tests can break one rule.
struct TemplateBuilder
{
    uint8_t major        = 16;
    uint64_t timestamp   = 1700000000;
    bool wownero         = false;
    uint64_t inputs      = 1;
    uint8_t inputType    = 0xff;
    uint64_t height      = 3000000;
    uint64_t outputs     = 1;
    uint8_t outputType   = 3;
    Bytes outputKey      = Bytes(32, 0x33);
    Bytes extra          = defaultExtra(Bytes(32, 0x44));
    uint8_t rctType      = 0;
    uint64_t txCount     = 0;
    size_t hashesWritten = SIZE_MAX;

    // A transaction public key and an 8-byte extra nonce.
    static Bytes defaultExtra(const Bytes &txPublicKey);

    Bytes build() const;
};

// The base58 form of a CryptoNote address: tag, spend key, view key and
// the Keccak checksum, in blocks of 8 bytes to 11 characters.
std::string encodeAddress(uint64_t tag, const Bytes &spendKey, const Bytes &viewKey);

// A Wownero wallet whose keys the test knows, and a template whose
// coinbase output belongs to it.
struct WowneroWallet
{
    WowneroWallet();

    std::string spendHex() const;
    // Whether the block's miner signature verifies: made with the coinbase
    // output's one-time key over the hashing blob with the field zeroed.
    bool signs(const Bytes &block) const;

    uint8_t spend[32], spendPublic[32], view[32], viewPublic[32], oneTimeKey[32];
    std::string address;
    TemplateBuilder builder;
};

} // namespace test
} // namespace corvex
