/*
 * Builds inputs for the CryptoNote tests: varints, a template blob assembled field by field from
 * TemplateBuilder's settings, the base58 address form, and a Wownero wallet whose keys the tests
 * know. build writes fields in the order BlockTemplateData reads them, so a test can break a
 * single rule. WowneroWallet gives its builder a coinbase output key derived for the wallet, and
 * signs parses a finished block back to check its miner signature against that key.
 */
#include "CryptoNoteFixtures.h"

#include <cstring>

#include "corvex/chain/BlockTemplateData.h"
#include "corvex/chain/CryptoNoteKeys.h"
#include "corvex/runtime/Keccak.h"

namespace corvex {
namespace test {

// Writes 7 bits per byte, lowest group first, with the high bit set on every byte except the last.
// 300 becomes ac 02, and the do-while writes a single 00 for zero.
Bytes varint(uint64_t n)
{
    Bytes out;
    do {
        const uint8_t b = n & 0x7f;
        n >>= 7;
        out.push_back(static_cast<uint8_t>(b | (n ? 0x80 : 0)));
    } while (n);
    return out;
}


void append(Bytes &to, const Bytes &more)
{
    to.insert(to.end(), more.begin(), more.end());
}


Bytes TemplateBuilder::defaultExtra(const Bytes &txPublicKey)
{
    // With a 32-byte key this is 1 + 32 + 2 + 8 = 43 bytes.
    Bytes e = { 0x01 };
    append(e, txPublicKey);
    append(e, { 0x02, 0x08, 1, 2, 3, 4, 5, 6, 7, 8 });
    return e;
}


Bytes TemplateBuilder::build() const
{
    // The second byte is fixed at 16 whatever major is.
    Bytes b = { major, 16 };
    append(b, varint(timestamp));
    append(b, Bytes(32, 0x11));
    append(b, Bytes(4, 0));
    // These 66 bytes sit between the nonce and the miner transaction, which is what moves the
    // miner transaction from 43 to 109.
    if (wownero) {
        append(b, Bytes(64, 0x22));
        append(b, { 0x34, 0x12 });
    }
    append(b, varint(2));
    append(b, varint(height + 60));
    append(b, varint(inputs));
    b.push_back(inputType);
    append(b, varint(height));
    append(b, varint(outputs));
    append(b, varint(600000000000ULL));
    b.push_back(outputType);
    append(b, outputKey);
    if (outputType == 3) {
        b.push_back(0x7a);
    }
    append(b, varint(extra.size()));
    append(b, extra);
    b.push_back(rctType);
    append(b, varint(txCount));
    // hashesWritten caps the hashes actually written, so the count can claim more than follow;
    // hash i is 32 bytes of 0x50 + i.
    for (uint64_t i = 0; i < txCount && i < hashesWritten; ++i) {
        append(b, Bytes(32, static_cast<uint8_t>(0x50 + i)));
    }
    return b;
}


// Tag 4146 takes 2 varint bytes, so the data is 2 + 32 + 32 + 4 = 70 bytes. That makes 8 full
// blocks of 11 characters plus a 6-byte block of 9, or 97 characters.
std::string encodeAddress(uint64_t tag, const Bytes &spendKey, const Bytes &viewKey)
{
    static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    // charsFor[n] is the number of base58 digits that n bytes need. For example, 3 bytes can reach
    // 2^24 - 1, which is above 58^4, so 3 bytes take 5 digits.
    static const size_t charsFor[] = { 0, 2, 3, 5, 6, 7, 9, 10, 11 };

    Bytes data = varint(tag);
    append(data, spendKey);
    append(data, viewKey);
    uint8_t hash[32];
    keccakHash(data.data(), static_cast<int>(data.size()), hash, sizeof(hash));
    data.insert(data.end(), hash, hash + 4);

    std::string out;
    for (size_t pos = 0; pos < data.size(); pos += 8) {
        const size_t n = std::min<size_t>(8, data.size() - pos);
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i) {
            value = (value << 8) | data[pos + i];
        }
        std::string block(charsFor[n], alphabet[0]);
        // Digits fill the block from the right, so it keeps its fixed width with leading
        // alphabet[0] padding.
        for (size_t i = block.size(); i-- > 0;) {
            block[i] = alphabet[value % 58];
            value /= 58;
        }
        out += block;
    }
    return out;
}


WowneroWallet::WowneroWallet()
{
    CryptoNoteKeys::generateKeys(spendPublic, spend);
    CryptoNoteKeys::viewKeyFromSpendKey(spend, view);
    CryptoNoteKeys::secretToPublicKey(view, viewPublic);
    address = encodeAddress(4146, Bytes(spendPublic, spendPublic + 32), Bytes(viewPublic, viewPublic + 32));

    // The random key r stands in for the transaction key. Its public half goes into the extra, and
    // the output key for index 0 comes from the view public key, r and the spend public key.
    uint8_t r[32], txPublic[32], derivation[32];
    CryptoNoteKeys::generateKeys(txPublic, r);
    CryptoNoteKeys::generateKeyDerivation(viewPublic, r, derivation);
    CryptoNoteKeys::derivePublicKey(derivation, 0, spendPublic, oneTimeKey);

    builder.major     = 18;
    builder.wownero   = true;
    builder.outputKey = Bytes(oneTimeKey, oneTimeKey + 32);
    builder.extra     = TemplateBuilder::defaultExtra(Bytes(txPublic, txPublic + 32));
}


std::string WowneroWallet::spendHex() const
{
    return toHex(spend, 32);
}


// Returns false when the block does not parse as Wownero.
bool WowneroWallet::signs(const Bytes &block) const
{
    BlockTemplateData data;
    if (!data.parse(block, Coin(Coin::WOWNERO), true)) {
        return false;
    }
    std::vector<uint8_t> hashing;
    data.hashingBlob(hashing);
    uint8_t signature[64];
    // In the hashing blob the signature sits at 43; it is copied out and zeroed before hashing,
    // because it was made over the blob with the field zeroed.
    memcpy(signature, hashing.data() + 43, 64);
    memset(hashing.data() + 43, 0, 64);
    uint8_t hash[32];
    keccakHash(hashing.data(), static_cast<int>(hashing.size()), hash, 32);
    return CryptoNoteKeys::checkSignature(hash, oneTimeKey, signature);
}

} // namespace test
} // namespace corvex
